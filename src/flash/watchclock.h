#pragma once

// The time a watching station goes by: when a port was first seen, when a
// box acknowledged its restart, when its restart window ends. Production reads
// the system's monotonic clock and the event loop's timers; a test gives a
// clock it advances itself, so that what the watch and the station make of
// ports coming and going is exact, whatever the machine's load.
#include <QObject>

#include <chrono>
#include <functional>

class WatchClock
{
public:
    virtual ~WatchClock() = default;

    // Milliseconds on a monotonic clock; only differences mean anything.
    virtual qint64 now_ms() const = 0;
    // Calls `what` once, `delay` from now, on `context`'s thread, unless
    // `context` is gone by then.
    virtual void call_after(std::chrono::milliseconds delay, QObject* context, std::function<void()> what) = 0;
};

// The system's monotonic clock and the event loop's timers.
class SystemClock : public WatchClock
{
public:
    SystemClock();
    qint64 now_ms() const override;
    void call_after(std::chrono::milliseconds delay, QObject* context, std::function<void()> what) override;

private:
    std::chrono::steady_clock::time_point start;
};
