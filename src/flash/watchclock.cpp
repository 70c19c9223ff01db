#include "watchclock.h"

#include <QTimer>

SystemClock::SystemClock()
    : start(std::chrono::steady_clock::now())
{
}

qint64 SystemClock::now_ms() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void SystemClock::call_after(std::chrono::milliseconds delay, QObject* context, std::function<void()> what)
{
    // A precise timer: the watch's polls and the restart windows are said
    // in tenths of a second, which a coarse timer's 5 % would blur.
    QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(what));
}
