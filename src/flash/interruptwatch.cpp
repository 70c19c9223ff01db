#include "interruptwatch.h"

#include <atomic>
#include <chrono>
#include <csignal>

namespace {

constexpr std::chrono::milliseconds poll_interval{50};

std::atomic<bool> sigint_seen{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler must not take a lock");

void on_sigint(int)
{
    sigint_seen.store(true);
}

} // namespace

InterruptWatch::InterruptWatch(QObject* parent)
    : QObject(parent)
{
    sigint_seen.store(false);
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
