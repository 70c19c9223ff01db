#include "fonts.h"

#include "windowfont.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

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

// The window's own cut of the CJK stand-in goes just before the full font,
// which still gives any character the cut lacks.
QStringList with_window_font(QStringList stand_ins, const QString& window_font)
{
    if (!window_font.isEmpty())
        stand_ins.insert(stand_ins.indexOf(cjk_stand_in), window_font);
    return stand_ins;
}

} // namespace

bool has_font_family(const QString& family)
{
    // Qt 6 made the font database's queries static and dropped its constructor.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QFontDatabase::hasFamily(family);
#else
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
    if (arial_missing)
        QFont::insertSubstitutions(arial, with_window_font(arial_stand_ins, window_font));
    if (ya_hei_missing)
        QFont::insertSubstitutions(ya_hei, with_window_font(ya_hei_stand_ins, window_font));
}
