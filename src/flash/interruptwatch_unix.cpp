#include "interruptwatch.h"

#include "flashexit.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler may only touch these: a lock-free count and the pipe's write end.
std::atomic<int> stops_seen{0};
std::atomic<int> wake_write{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler must not take a lock");

void on_stop(int)
{
    // A second request is someone who will not wait for the workers to stop.
    if (stops_seen.fetch_add(1) > 0)
        std::_Exit(flashexit::interrupted);
    // Wakes the main thread's event loop; all else happens there.
    const int saved = errno;
    const char byte = 1;
    const ssize_t ignored = ::write(wake_write.load(), &byte, 1);
    static_cast<void>(ignored);
    errno = saved;
}

} // namespace

struct InterruptWatch::Native
{
    int wake[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};

InterruptWatch::InterruptWatch(QObject* parent)
    : QObject(parent)
    , native(std::make_unique<Native>())
{
    stops_seen.store(0);
    if (::pipe2(native->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        qFatal("kest-flash: no pipe for the stop signals");
    wake_write.store(native->wake[1]);
    native->notifier = std::make_unique<QSocketNotifier>(native->wake[0], QSocketNotifier::Read);
    connect(native->notifier.get(), &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(native->wake[0], bytes, sizeof bytes) > 0) {
        }
        emit interrupted();
    });
    struct sigaction action{};
    action.sa_handler = on_stop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int s : stop_signals)
        ::sigaction(s, &action, nullptr);
}

InterruptWatch::~InterruptWatch()
{
    for (const int s : stop_signals)
        std::signal(s, SIG_DFL);
    wake_write.store(-1);
    native->notifier.reset();
    ::close(native->wake[0]);
    ::close(native->wake[1]);
}

void InterruptWatch::ignore_broken_pipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}
