#include "fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace {

// Metric-compatible Latin family first, then a CJK family for the Chinese texts.
const QString arial = QStringLiteral("Arial");
const QStringList arial_stand_ins = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                    QStringLiteral("Noto Sans CJK SC"),
                                    QStringLiteral("Source Han Sans SC"),
                                    QStringLiteral("WenQuanYi Micro Hei")};

const QString ya_hei = QStringLiteral("微软雅黑");
const QStringList ya_hei_stand_ins = {QStringLiteral("Noto Sans CJK SC"),
                                    QStringLiteral("Source Han Sans SC"),
                                    QStringLiteral("WenQuanYi Micro Hei"),
                                    QStringLiteral("Liberation Sans")};

void substitute_if_missing(const QString& family, const QStringList& stand_ins)
{
    if (has_font_family(family))
        return;
    QFont::insertSubstitutions(family, stand_ins);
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
    substitute_if_missing(arial, arial_stand_ins);
    substitute_if_missing(ya_hei, ya_hei_stand_ins);
}
