#include "interruptwatch.h"

#include "options.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

int wake_write = -1; // the pipe's end the handler writes to
std::atomic<int> sigint_count{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler must not take a lock");

void on_sigint(int)
{
    // A second Ctrl-C is someone who will not wait for the workers to stop:
    // end at once (the system closes the ports).
    if (sigint_count.fetch_add(1) > 0)
        std::_Exit(flashexit::interrupted);
    const char byte = 1;
    const int saved = errno; // write() may set it under the interrupted code
    [[maybe_unused]] const ssize_t written = ::write(wake_write, &byte, 1);
    errno = saved;
}

} // namespace

struct InterruptWatch::Platform
{
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};

InterruptWatch::InterruptWatch(QObject* parent)
    : QObject(parent), platform(std::make_unique<Platform>())
{
    sigint_count.store(0);
    if (::pipe2(platform->fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wake_write = platform->fds[1];
        platform->notifier = std::make_unique<QSocketNotifier>(platform->fds[0], QSocketNotifier::Read);
        connect(platform->notifier.get(), &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            while (::read(platform->fds[0], bytes, sizeof bytes) > 0) {
            }
            emit interrupted();
        });
    }
    std::signal(SIGINT, on_sigint);
}

InterruptWatch::~InterruptWatch()
{
    std::signal(SIGINT, SIG_DFL);
    wake_write = -1;
    platform->notifier.reset();
    for (const int fd : platform->fds) {
        if (fd >= 0)
            ::close(fd);
    }
}
