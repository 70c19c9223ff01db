#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <utility>

// The benchmark's output: Markdown tables of figures, each beside its floor
// or reference and the ratio of the two, ready to be quoted in docs/performance.md.
class BenchReport
{
public:
    explicit BenchReport(QStringList header) : header(std::move(header)) {}

    void add(const QStringList& cells) { rows.append(cells); }
    void note(const QString& line) { notes.append(line); }
    bool empty() const { return rows.isEmpty(); }
    void print(FILE* out, const QString& title) const;

    // Formatting of figures.
    static QString seconds(double ns);        // "27.154 s"
    static QString millis(double ns);         // "104.2 ms"
    static QString nanos(double ns);          // "1,234 ns"
    static QString ratio(double num, double den); // "1.002"; "–" when den is 0
    static QString kib(qint64 kib);           // "41.3 MiB"
    static QString percent_of_core(double cpu_ns, double wall_ns); // "3.1 %"

private:
    QStringList header;
    QVector<QStringList> rows;
    QStringList notes;
};
