/*
 * Runs a box emulator behind a pseudo-terminal: one thread reads the host's bytes from the master,
 * feeds them to the emulator and writes each reply back once it is due. start() opens the line and
 * a wake pipe before it launches serve(); stop() raises a flag, writes to the pipe and joins the
 * thread before closing either. The emulator and the published state are shared under one mutex,
 * and the observers are called with it released. When the emulator asks to vanish or restart,
 * serve() stops reading, empties its queue and closes the line, for good or until the time away is
 * over.
 */
#include "ptybox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace boxsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int read_chunk_bytes = 4096;
constexpr milliseconds hangup_backoff{10}; // keeps a hung-up master from spinning the thread
// Closing the master throws away what the host has not read yet, so a box
// that vanishes first lets the host take its last reply: it waits until the
// terminal's input is empty (after a settling time, as the kernel moves bytes
// to the host's side a little later) or a grace time has run out.
constexpr milliseconds vanish_settle{20};
constexpr milliseconds vanish_grace{1000};
constexpr milliseconds vanish_poll{5};

enum class Leaving { no, vanish, restart };

// Reads errno, so it has to run straight after the failed call, before any cleanup such as
// close_line() can overwrite it.
QString errno_text(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Resetting to -1 makes a second call do nothing, which lets stop() be called repeatedly.
void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A reply, or a piece of one, waiting for its time.
struct Pending
{
    Clock::time_point due;
    QByteArray bytes;
    int frame; // the frame it answers
};

} // namespace

PtyBox::PtyBox(Config config)
    : box(std::move(config))
    , born(Clock::now())
{
}

milliseconds PtyBox::since_start(std::chrono::steady_clock::time_point t) const
{
    return std::chrono::duration_cast<milliseconds>(t - born);
}

PtyBox::~PtyBox()
{
    // The thread uses the members, so it must be joined before they go; destroying a std::thread
    // that is still joinable would also end the program.
    stop();
}

void PtyBox::set_frame_observer(FrameObserver callback)
{
    // serve() reads the observers without taking the lock, so changing one while the thread runs
    // would be a data race.
    observer = std::move(callback);
}

void PtyBox::set_line_observer(LineObserver callback)
{
    line_observer = std::move(callback);
}

void PtyBox::set_link(const QString& path, const QString& after_restart)
{
    link_path = path;
    return_link_path = after_restart;
}

// Runs on the caller's thread from start() and on the box's thread when it comes back from a
// restart.
bool PtyBox::open_line(const QString& link_name)
{
    if (!line.open()) {
        err = line.error();
        return false;
    }
    // With a blocking master, a full terminal buffer would hold the thread inside write(), where
    // the wake pipe cannot reach it.
    if (fcntl(line.master(), F_SETFL, fcntl(line.master(), F_GETFL) | O_NONBLOCK) != 0) {
        err = errno_text("set up pseudo-terminal");
        close_line();
        return false;
    }
    if (!link_name.isEmpty()) {
        // Made beside it and renamed over it: a watcher never sees a half-made link.
        const QByteArray path = link_name.toLocal8Bit();
        // The link is first made as "<path>.new" in the same directory, since rename() cannot
        // cross file systems. A leftover of that name is removed beforehand, because symlink()
        // fails on an existing path.
        const QByteArray made = path + ".new";
        ::unlink(made.constData());
        if (::symlink(line.device().toLocal8Bit().constData(), made.constData()) != 0
            || ::rename(made.constData(), path.constData()) != 0) {
            err = errno_text("link the pseudo-terminal");
            close_line();
            return false;
        }
    }
    // Published only after every step has worked. On the failure paths above now_link is still
    // empty, so close_line() does not remove a path this box never linked.
    std::lock_guard<std::mutex> guard(lock);
    now_device = line.device();
    served.append(now_device);
    now_link = link_name;
    return true;
}

bool PtyBox::start()
{
    // A box that has vanished still has a joinable thread, so stop() must come before another
    // start().
    if (thread.joinable() || line.master() >= 0) {
        err = QStringLiteral("already started");
        return false;
    }
    if (!open_line(link_path))
        return false;
    int pipe_fds[2];
    // Non-blocking, so that the loop in serve() that drains the pipe ends when it is empty instead
    // of hanging there.
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        err = errno_text("set up pseudo-terminal");
        close_line();
        return false;
    }
    wake_read = pipe_fds[0];
    wake_write = pipe_fds[1];
    // Must be cleared before the thread exists: after an earlier stop() it is still true, and
    // serve() would return at once.
    stopping = false;
    thread = std::thread([this] { serve(); });
    return true;
}

QString PtyBox::error() const
{
    return err;
}

QString PtyBox::device() const
{
    std::lock_guard<std::mutex> guard(lock);
    return now_device;
}

QStringList PtyBox::devices() const
{
    std::lock_guard<std::mutex> guard(lock);
    return served;
}

QString PtyBox::link() const
{
    std::lock_guard<std::mutex> guard(lock);
    return now_link;
}

// Not to be called from an observer: those run on the box's thread, which cannot join itself.
void PtyBox::stop()
{
    if (thread.joinable()) {
        // Set before the write: woken first, the thread could drain the pipe, find the flag still
        // false and go back to sleep.
        stopping = true;
        const char wake = 1;
        while (::write(wake_write, &wake, 1) < 0 && errno == EINTR) {
        }
        thread.join();
    }
    close_line();
    close_fd(wake_read);
    close_fd(wake_write);
}

// Takes the lock itself, so no caller may hold it. The link goes before the terminal closes, so
// the name does not lead to a dead device; the list of served paths is kept.
void PtyBox::close_line()
{
    QString link_name;
    {
        std::lock_guard<std::mutex> guard(lock);
        link_name = now_link;
        now_link.clear();
        now_device.clear();
    }
    if (!link_name.isEmpty())
        ::unlink(link_name.toLocal8Bit().constData());
    line.close();
}

BoxEmulator PtyBox::state() const
{
    std::lock_guard<std::mutex> guard(lock);
    return box;
}

QByteArray PtyBox::flash() const
{
    std::lock_guard<std::mutex> guard(lock);
    return box.flash();
}

std::vector<Frame> PtyBox::frames() const
{
    std::lock_guard<std::mutex> guard(lock);
    return box.frames();
}

int PtyBox::count(quint8 command) const
{
    std::lock_guard<std::mutex> guard(lock);
    return box.count(command);
}

bool PtyBox::started() const
{
    std::lock_guard<std::mutex> guard(lock);
    return box.started();
}

bool PtyBox::booted() const
{
    std::lock_guard<std::mutex> guard(lock);
    return box.booted();
}

bool PtyBox::check_confirmed() const
{
    std::lock_guard<std::mutex> guard(lock);
    return box.check_confirmed();
}

bool PtyBox::vanished() const
{
    std::lock_guard<std::mutex> guard(lock);
    return gone;
}

QString PtyBox::serial() const
{
    std::lock_guard<std::mutex> guard(lock);
    return box.config().serial;
}

int PtyBox::comebacks() const
{
    std::lock_guard<std::mutex> guard(lock);
    return returns;
}

std::vector<PtyBox::Away> PtyBox::aways() const
{
    std::lock_guard<std::mutex> guard(lock);
    return away_times;
}

// `count` is the log's total, not the number of new frames: with 3 logged, asking for 5 waits for
// two more. A true result can also mean the box is gone, so callers who need the frames must
// check.
bool PtyBox::wait_for_frames(int count, milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout,
                            [&] { return gone || int(box.frames().size()) >= count; });
}

bool PtyBox::back_after_restart()
{
    Clock::time_point back;
    {
        std::lock_guard<std::mutex> guard(lock);
        back = Clock::now() + box.config().restart_away.value_or(milliseconds(0));
    }
    // The deadline is fixed, so an interrupted poll does not lengthen the absence. Rounding up
    // turns 0.4 ms left into a wait of 1 ms; rounding down would give 0 and spin.
    while (!stopping && Clock::now() < back) {
        pollfd wake{wake_read, POLLIN, 0};
        const auto wait = std::chrono::ceil<milliseconds>(back - Clock::now());
        ::poll(&wake, 1, int(std::max<milliseconds::rep>(0, wait.count())));
    }
    return !stopping && open_line(return_link_path.isEmpty() ? link_path : return_link_path);
}

void PtyBox::serve()
{
    std::deque<Pending> queue; // in line order: a reply never overtakes an earlier one
    int front_sent = 0;        // bytes of queue.front() already written
    Leaving leaving = Leaving::no; // the box leaves its line once the queue is empty
    // Of a leaving box: when its last reply went out (the epoch until then).
    Clock::time_point last_sent{};
    char buffer[read_chunk_bytes];
    int reads = 0; // of the line, for the record

    while (!stopping) {
        bool blocked = false; // the terminal's buffer is full
        // A write may take only part of a reply: if 6 of 10 bytes go out, front_sent is 6 and the
        // next turn sends the remaining 4. The entry is popped only when all 10 are out.
        while (!queue.empty() && queue.front().due <= Clock::now()) {
            const QByteArray& bytes = queue.front().bytes;
            const ssize_t n = ::write(line.master(), bytes.constData() + front_sent, size_t(bytes.size() - front_sent));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                blocked = true;
                break;
            }
            front_sent = n < 0 ? int(bytes.size()) : front_sent + int(n); // a failed write drops the reply
            if (front_sent >= bytes.size()) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    box.mark_left(queue.front().frame, since_start(Clock::now()));
                }
                queue.pop_front();
                front_sent = 0;
            }
        }
        if (leaving != Leaving::no && queue.empty()) {
            const Clock::time_point now = Clock::now();
            if (last_sent == Clock::time_point{})
                last_sent = now;
            int unread = 0;
            // The bytes waiting at the device end are those the host has not read. If the query
            // fails they count as read, so only the settling time holds the box back.
            const bool host_has_read = ::ioctl(line.slave(), FIONREAD, &unread) != 0 || unread == 0;
            const bool settled = now - last_sent >= vanish_settle;
            // With nothing unread, the box still waits at 12 ms after its last reply and leaves
            // from 20 ms on; with 3 bytes unread it keeps looking until 1000 ms have passed.
            if (!(settled && host_has_read) && now - last_sent < vanish_grace) {
                // Waiting on the wake pipe instead of sleeping lets stop() cut this short.
                pollfd wake{wake_read, POLLIN, 0};
                ::poll(&wake, 1, int(vanish_poll.count()));
                continue;
            }
            // A vanishing box is gone before its line closes: a host that
            // fails on the closed line and asks at once finds it gone.
            {
                std::lock_guard<std::mutex> guard(lock);
                if (leaving == Leaving::vanish)
                    gone = true;
                else
                    away_times.push_back(Away{since_start(Clock::now()), milliseconds(-1)});
            }
            close_line();
            if (line_observer)
                line_observer(QString());
            if (leaving == Leaving::vanish || !back_after_restart()) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    gone = true;
                }
                changed.notify_all();
                return;
            }
            leaving = Leaving::no;
            // Left as it was, the next restart would measure from this one's last reply and skip
            // the settling time.
            last_sent = Clock::time_point{};
            {
                std::lock_guard<std::mutex> guard(lock);
                box.came_back();
                ++returns;
                away_times.back().back = since_start(Clock::now());
            }
            changed.notify_all();
            if (line_observer)
                line_observer(device());
            continue;
        }

        // No time limit when nothing is queued or the terminal is full. In the full case the front
        // reply is already due, so a computed timeout of 0 would spin; POLLOUT wakes the thread
        // instead.
        int timeout_ms = -1;
        if (!queue.empty() && !blocked) {
            const auto wait = std::chrono::ceil<milliseconds>(queue.front().due - Clock::now());
            timeout_ms = int(std::max<milliseconds::rep>(0, wait.count()));
        }
        pollfd fds[2] = {{wake_read, POLLIN, 0},
                         {line.master(), short((leaving != Leaving::no ? 0 : POLLIN) | (blocked ? POLLOUT : 0)), 0}};
        if (::poll(fds, 2, timeout_ms) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents != 0) {
            char drain[16];
            while (::read(wake_read, drain, sizeof drain) > 0) {
            }
            continue;
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(line.master(), buffer, sizeof buffer);
            const Clock::time_point arrival = Clock::now();
            if (n > 0) {
                Output out;
                std::vector<Frame> seen;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    // Marks where this read's frames begin in the log: with 5 before and 7 after,
                    // entries 5 and 6 are new. They are copied so that the observer can run
                    // without the lock.
                    const std::size_t before = box.frames().size();
                    out = box.receive(QByteArray(buffer, int(n)));
                    box.mark_came(before, since_start(arrival), reads++);
                    seen.assign(box.frames().begin() + long(before), box.frames().end());
                }
                changed.notify_all();
                if (observer) {
                    for (const Frame& f : seen)
                        observer(f);
                }
                for (Reply& r : out.replies) {
                    // A reply is due no earlier than the one queued before it: arriving at 60 ms
                    // with a delay of 10, it would be due at 70, but behind one due at 100 it
                    // waits until 100.
                    const Clock::time_point due = std::max(arrival + r.delay,
                                                           queue.empty() ? arrival : queue.back().due);
                    queue.push_back({due, std::move(r.bytes), r.frame});
                    // When it is due, until it has left: a line closed before that keeps the plan.
                    std::lock_guard<std::mutex> guard(lock);
                    box.mark_left(r.frame, since_start(due));
                }
                // Vanishing outranks a restart asked for in the same output. The replies queued
                // above still go out first.
                if (out.vanish)
                    leaving = Leaving::vanish;
                else if (out.restart && leaving == Leaving::no)
                    leaving = Leaving::restart;
                continue;
            }
        }
        if (fds[1].revents & (POLLHUP | POLLERR))
            std::this_thread::sleep_for(hangup_backoff);
    }
}

} // namespace boxsim
