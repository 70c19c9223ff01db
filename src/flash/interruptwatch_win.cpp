#include "interruptwatch.h"

#include "options.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>

namespace {

// Windows runs the handler on a thread of its own and has no pipe that the
// event loop can watch: the flag is polled, the one poll of this kind.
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

struct InterruptWatch::Platform
{
    QTimer timer;
};

InterruptWatch::InterruptWatch(QObject* parent)
    : QObject(parent), platform(std::make_unique<Platform>())
{
    sigint_seen.store(false);
    sigint_count.store(0);
    std::signal(SIGINT, on_sigint);
    connect(&platform->timer, &QTimer::timeout, this, [this] {
        if (sigint_seen.exchange(false))
            emit interrupted();
    });
    platform->timer.start(poll_interval);
}

InterruptWatch::~InterruptWatch()
{
    std::signal(SIGINT, SIG_DFL);
}
