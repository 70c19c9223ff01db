/*
 * Prints the collected rows as one Markdown table and turns raw nanosecond and KiB figures into
 * its cells. A negative figure stands for a failed or absent measurement and comes out as "n/a" or
 * a dash, so callers can pass it on unchecked.
 */
#include "benchreport.h"

#include <QLocale>

void BenchReport::print(FILE* out, const QString& title) const
{
    std::fprintf(out, "\n### %s\n\n", title.toUtf8().constData());
    std::fprintf(out, "| %s |\n", header.join(QStringLiteral(" | ")).toUtf8().constData());
    QStringList rule;
    // The first two columns hold text and the rest are right-aligned figures; three columns give
    // |---|---|---:|.
    for (int i = 0; i < header.size(); ++i)
        rule << (i < 2 ? QStringLiteral("---") : QStringLiteral("---:"));
    std::fprintf(out, "|%s|\n", rule.join(QLatin1Char('|')).toUtf8().constData());
    for (const QStringList& cells : rows)
        std::fprintf(out, "| %s |\n", cells.join(QStringLiteral(" | ")).toUtf8().constData());
    // The blank line ends the table; without it Markdown would read the notes as further rows.
    if (!notes.isEmpty())
        std::fprintf(out, "\n");
    for (const QString& n : notes)
        std::fprintf(out, "%s\n", n.toUtf8().constData());
    std::fflush(out);
}

QString BenchReport::seconds(double ns)
{
    return ns < 0 ? QStringLiteral("n/a") : QStringLiteral("%1 s").arg(ns / 1e9, 0, 'f', 3);
}

QString BenchReport::millis(double ns)
{
    return ns < 0 ? QStringLiteral("n/a") : QStringLiteral("%1 ms").arg(ns / 1e6, 0, 'f', 1);
}

QString BenchReport::nanos(double ns)
{
    // The cast truncates, so adding 0.5 rounds to the nearest: 1233.6 becomes 1234.
    return ns < 0 ? QStringLiteral("n/a") : QStringLiteral("%1 ns").arg(QLocale::c().toString(qint64(ns + 0.5)));
}

QString BenchReport::ratio(double num, double den)
{
    if (den <= 0 || num < 0)
        return QStringLiteral("–");
    const double r = num / den;
    // Three decimals would show such a ratio as 0.000 or lose its digits; 0.00004 prints as
    // 4.0e-05.
    if (r < 0.001)
        return QString::number(r, 'e', 1);
    return QString::number(r, 'f', 3);
}

QString BenchReport::kib(qint64 kib)
{
    return kib < 0 ? QStringLiteral("n/a") : QStringLiteral("%1 MiB").arg(double(kib) / 1024, 0, 'f', 1);
}

QString BenchReport::percent_of_core(double cpu_ns, double wall_ns)
{
    if (cpu_ns < 0 || wall_ns <= 0)
        return QStringLiteral("n/a");
    return QStringLiteral("%1 %").arg(100 * cpu_ns / wall_ns, 0, 'f', 1);
}
