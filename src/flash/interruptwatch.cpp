#include "interruptwatch.h"

#include "exitcodes.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>

namespace {

constexpr std::chrono::milliseconds poll_interval{50};

std::atomic<bool> sigint_seen{false};
std::atomic<int> sigint_count{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler must not take a lock");
static_assert(std::atomic<int>::is_always_lock_free, "the handler must not take a lock");

void on_sigint(int)
{
    // A second Ctrl-C is someone who will not wait for the workers to stop:
    // end at once (the system closes the ports).
    if (sigint_count.fetch_add(1) > 0)
        std::_Exit(flashexit::interrupted);
    sigint_seen.store(true);
}

} // namespace

InterruptWatch::InterruptWatch(QObject* parent)
    : QObject(parent)
{
    sigint_seen.store(false);
    sigint_count.store(0);
    std::signal(SIGINT, on_sigint);
    connect(&timer, &QTimer::timeout, this, &InterruptWatch::poll);
    timer.start(poll_interval);
}

InterruptWatch::~InterruptWatch()
{
    std::signal(SIGINT, SIG_DFL);
}

void InterruptWatch::poll()
{
    if (sigint_seen.exchange(false))
        emit interrupted();
}
