#include "fonts.h"

#include "windowfont.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include <algorithm>

namespace {

// The CJK family the Chinese texts are drawn with where the forms' own are missing.
const QString cjk_stand_in = QStringLiteral("Noto Sans CJK SC");

// Metric-compatible Latin family first, then a CJK family for the Chinese texts.
const QString arial = QStringLiteral("Arial");
const QStringList arial_stand_ins = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), cjk_stand_in,
                                    QStringLiteral("Source Han Sans SC"),
                                    QStringLiteral("WenQuanYi Micro Hei")};

const QString ya_hei = QStringLiteral("微软雅黑");
const QStringList ya_hei_stand_ins = {cjk_stand_in, QStringLiteral("Source Han Sans SC"),
                                    QStringLiteral("WenQuanYi Micro Hei"),
                                    QStringLiteral("Liberation Sans")};

// Qt 6 made the font database's queries static and dropped its constructor.
QStringList installed_families()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QFontDatabase::families();
#else
    return QFontDatabase().families();
#endif
}

// The font database lists a family made by several foundries once for each,
// as "family [foundry]".
bool is_listed(const QString& family, const QStringList& installed)
{
    const QString by_foundry = family + QStringLiteral(" [");
    return std::any_of(installed.cbegin(), installed.cend(), [&](const QString& listed) {
        return listed.compare(family, Qt::CaseInsensitive) == 0 || listed.startsWith(by_foundry, Qt::CaseInsensitive);
    });
}

// The window's own cut of the CJK stand-in goes just before the full font,
// which still gives any character the cut lacks. A stand-in that is not
// installed is left out: Qt would look for it through fontconfig's sorted
// list of every font, once for each character the stand-ins before it lack,
// and it tries the fonts of that list after the stand-ins anyway.
QStringList stand_ins_to_use(QStringList stand_ins, const QString& window_font, const QStringList& installed)
{
    if (!window_font.isEmpty())
        stand_ins.insert(stand_ins.indexOf(cjk_stand_in), window_font);
    QStringList used;
    for (const QString& family : stand_ins)
        if (is_listed(family, installed))
            used << family;
    return used;
}

} // namespace

bool has_font_family(const QString& family)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QFontDatabase::hasFamily(family);
#else
    // The temporary database object needs a QGuiApplication to exist already.
    return QFontDatabase().hasFamily(family);
#endif
}

void install_font_substitutions()
{
    // Windows has both families (a no-op there); Wine and Linux desktops may not.
    const bool arial_missing = !has_font_family(arial);
    const bool ya_hei_missing = !has_font_family(ya_hei);
    if (!arial_missing && !ya_hei_missing)
        return;
    const QString window_font = windowfont::install();
    const QStringList installed = installed_families();
    if (arial_missing)
        QFont::insertSubstitutions(arial, stand_ins_to_use(arial_stand_ins, window_font, installed));
    if (ya_hei_missing)
        QFont::insertSubstitutions(ya_hei, stand_ins_to_use(ya_hei_stand_ins, window_font, installed));
}
