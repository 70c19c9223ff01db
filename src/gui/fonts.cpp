#include "fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace {

// Metric-compatible Latin family first, then a CJK family for the Chinese texts.
const QString kArial = QStringLiteral("Arial");
const QStringList kArialStandIns = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                    QStringLiteral("Noto Sans CJK SC"),
                                    QStringLiteral("Source Han Sans SC"),
                                    QStringLiteral("WenQuanYi Micro Hei")};

const QString kYaHei = QStringLiteral("微软雅黑");
const QStringList kYaHeiStandIns = {QStringLiteral("Noto Sans CJK SC"),
                                    QStringLiteral("Source Han Sans SC"),
                                    QStringLiteral("WenQuanYi Micro Hei"),
                                    QStringLiteral("Liberation Sans")};

void substitute_if_missing(const QFontDatabase& db, const QString& family, const QStringList& standIns)
{
    if (db.hasFamily(family))
        return;
    QFont::insertSubstitutions(family, standIns);
}

} // namespace

void install_font_substitutions()
{
#ifndef Q_OS_WIN
    const QFontDatabase db;
    substitute_if_missing(db, kArial, kArialStandIns);
    substitute_if_missing(db, kYaHei, kYaHeiStandIns);
#endif
}
