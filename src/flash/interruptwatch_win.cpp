#include "interruptwatch.h"

#include "flashexit.h"

#include <QMetaObject>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <windows.h>

namespace {

// The console calls the handler on a thread of its own.
std::atomic<int> stops_seen{0};
std::mutex watch_lock;
InterruptWatch* watch = nullptr; // guarded by watch_lock
HANDLE ended = nullptr;          // set once the watch is gone: the run has ended

// The system ends the program this long after a console closed, at most.
constexpr DWORD close_wait_ms = 4500;

BOOL WINAPI on_console(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        break;
    default:
        return FALSE;
    }
    if (stops_seen.fetch_add(1) > 0)
        std::_Exit(flashexit::interrupted);
    {
        const std::lock_guard<std::mutex> hold(watch_lock);
        if (watch)
            QMetaObject::invokeMethod(watch, &InterruptWatch::interrupted, Qt::QueuedConnection);
    }
    // The program is ended once this returns from a closed console: give the
    // run its time to stop the workers and write the outcomes.
    if (event == CTRL_CLOSE_EVENT && ended)
        WaitForSingleObject(ended, close_wait_ms);
    return TRUE;
}

} // namespace

struct InterruptWatch::Native
{
};

InterruptWatch::InterruptWatch(QObject* parent)
    : QObject(parent)
    , native(std::make_unique<Native>())
{
    stops_seen.store(0);
    {
        const std::lock_guard<std::mutex> hold(watch_lock);
        watch = this;
        if (!ended)
            ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        else
            ResetEvent(ended);
    }
    SetConsoleCtrlHandler(on_console, TRUE);
}

InterruptWatch::~InterruptWatch()
{
    SetConsoleCtrlHandler(on_console, FALSE);
    const std::lock_guard<std::mutex> hold(watch_lock);
    watch = nullptr;
    if (ended)
        SetEvent(ended);
}

void InterruptWatch::ignore_broken_pipe()
{
    // No such signal: a write to a closed pipe fails as any other.
}
