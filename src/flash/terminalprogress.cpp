/*
 * Formats an update's state as one line of text and repaints it over the previous one. show()
 * takes the time left from the tracker by this object's clock, builds the text with line() and
 * remembers its length for the next repaint.
 */
#include "terminalprogress.h"

#include "progresstracker.h"

#include <QTextStream>

namespace {

constexpr int bar_width = 30;  // characters
constexpr int full_percent = 100;
constexpr qint64 ms_per_second = 1000;
constexpr qint64 seconds_per_minute = 60;

QString bar(int percent)
{
    // The division rounds down, so 99 percent fills 29 of the 30 characters and the bar is full
    // only at 100.
    const int filled = bar_width * qBound(0, percent, full_percent) / full_percent;
    return QString(filled, QLatin1Char('#')) + QString(bar_width - filled, QLatin1Char('-'));
}

QString duration(qint64 ms)
{
    // Rounds up to whole seconds: 61001 ms becomes 62 s, shown as 1:02.
    const qint64 s = (ms + ms_per_second - 1) / ms_per_second;
    return QStringLiteral("%1:%2").arg(s / seconds_per_minute)
        .arg(s % seconds_per_minute, 2, 10, QLatin1Char('0'));
}

} // namespace

TerminalProgress::TerminalProgress(QTextStream& out_)
    : out(out_)
{
    clock.start();
}

QString TerminalProgress::line(const ProgressTracker& tracker, std::optional<qint64> ms_left)
{
    QString text = QStringLiteral("[%1] %2%  %3").arg(bar(tracker.value()))
                       .arg(tracker.value(), 3).arg(tracker.doing());
    if (ms_left)
        text += QStringLiteral("  about %1 left").arg(duration(*ms_left));
    return text;
}

void TerminalProgress::show(const ProgressTracker& tracker)
{
    const QString text = line(tracker, tracker.ms_left(clock.elapsed()));
    // Without this padding the tail of a longer previous line would stay visible.
    const int blank = qMax(0, drawn - text.size());
    out << '\r' << text << QString(blank, QLatin1Char(' ')) << Qt::flush;
    drawn = text.size();
}

void TerminalProgress::end(int value)
{
    (void)value;
    if (drawn > 0)
        out << Qt::endl;
    drawn = 0;
}
