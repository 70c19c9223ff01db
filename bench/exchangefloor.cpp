/*
 * Replays a complete fast update as a fixed list of frames, without waiting for an event loop, to
 * measure what the bare exchanges cost. fast_update turns a prepared image into the list; at_once
 * gives each device a thread that opens the port and works through it in order, stopping at the
 * first failure. The threads share the list read-only and each writes its own result, which is
 * summed after they have been joined.
 */
#include "exchangefloor.h"

#include "boxlink.h"
#include "procstats.h"
#include "updateplan.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace exchangefloor {

namespace {

using std::chrono::milliseconds;

// One thread's result: written by that thread alone and read only after the join, so it needs no
// lock.
struct Line
{
    double cpu_ns = 0;
    QString error;
};

// A raw line at the box's speed, as the engine's port is set.
bool open_raw(const QString& device, int* fd)
{
    *fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // errno is still that of the failed call when run_line builds its message from it.
    if (*fd < 0)
        return false;
    termios t{};
    if (::tcgetattr(*fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B38400);
    // CLOCAL ignores the modem control lines, which a pseudo-terminal does not have; CREAD enables
    // the receiver.
    t.c_cflag |= CLOCAL | CREAD;
    return ::tcsetattr(*fd, TCSANOW, &t) == 0;
}

// Reads until the reply's frame is whole, sleeping in ppoll between reads.
bool await_reply(int fd, milliseconds wait, char* buffer, int room)
{
    int got = 0;
    // Split into whole seconds and the rest: 1500 ms becomes 1 s and 500,000,000 ns.
    timespec left{time_t(wait.count() / 1000), long(wait.count() % 1000) * 1000000};
    while (got < room) {
        pollfd p{fd, POLLIN, 0};
        if (::ppoll(&p, 1, &left, nullptr) <= 0)
            return false;
        const ssize_t r = ::read(fd, buffer + got, size_t(room - got));
        // The descriptor is non-blocking, so EAGAIN only means there is nothing to read yet and
        // the loop goes back to ppoll.
        if (r < 0 && errno != EAGAIN)
            return false;
        got += r > 0 ? int(r) : 0;
        // A reply can arrive in pieces, so everything received so far is examined again after each
        // read; fromRawData wraps the buffer without copying it.
        if (boxlink::frame_end(QByteArray::fromRawData(buffer, got)) > 0)
            return true;
    }
    // The buffer filled up without a whole frame in it.
    return false;
}

void run_line(const std::vector<Exchange>& exchanges, const QString& device, Line* line)
{
    // Started before the port is opened and read after it is closed, so the figure includes both.
    const qint64 cpu0 = procstats::thread_cpu_ns();
    int fd = -1;
    if (!open_raw(device, &fd)) {
        line->error = QStringLiteral("%1: %2").arg(device, QString::fromLocal8Bit(std::strerror(errno)));
    } else {
        char buffer[4 * boxlink::max_reply];
        for (std::size_t i = 0; i < exchanges.size() && line->error.isEmpty(); ++i) {
            const Exchange& e = exchanges[i];
            if (e.pause.count() > 0)
                std::this_thread::sleep_for(e.pause);
            // A partial write counts as a failure; the rest of the frame is not retried.
            if (::write(fd, e.frame.constData(), size_t(e.frame.size())) != e.frame.size())
                line->error = QStringLiteral("%1: exchange %2 not written").arg(device).arg(i);
            else if (e.wait.count() > 0 && !await_reply(fd, e.wait, buffer, int(sizeof buffer)))
                line->error = QStringLiteral("%1: no whole reply to exchange %2").arg(device).arg(i);
        }
    }
    // open_raw can fail after opening the descriptor, so it is closed here on both paths.
    if (fd >= 0)
        ::close(fd);
    line->cpu_ns = double(procstats::thread_cpu_ns() - cpu0);
}

} // namespace

std::vector<Exchange> fast_update(const firmware::PreparedImage& image)
{
    if (!image.usable)
        return {};
    const milliseconds reply = boxlink::link_timeout;
    const auto sent = [](quint8 cmd, const QByteArray& payload) {
        return boxlink::adhead(boxlink::build_frame(cmd, payload));
    };
    const auto size = quint32(image.data.size());
    // The boot entry has a zero wait, so the test command follows it without a read in between.
    std::vector<Exchange> out{
        {boxlink::probe_frame(), boxlink::probe_timeout, milliseconds(0)},
        {boxlink::boot_entry_frame(), milliseconds(0), milliseconds(0)},
        {sent(boxlink::cmd_test, QByteArray()), reply, milliseconds(0)},
        {sent(boxlink::cmd_info, QByteArray()), reply, updateplan::identity_pause},
        {sent(boxlink::cmd_erase, boxlink::erase_payload(size)), updateplan::fast_erase_wait, milliseconds(0)},
    };
    for (int j = 0; j < image.data.size() / boxlink::block_size; ++j)
        out.push_back({sent(boxlink::cmd_write, boxlink::write_payload(j, image.data)), reply, milliseconds(0)});
    out.push_back({sent(boxlink::cmd_check, boxlink::check_payload(size, firmware::image_checksum(image.data))),
                   reply, milliseconds(0)});
    out.push_back({sent(boxlink::cmd_ok, QByteArray()), reply, milliseconds(0)});
    return out;
}

Run at_once(const std::vector<Exchange>& exchanges, const QStringList& devices)
{
    Run run;
    // Sized before any thread starts: each thread keeps a pointer to its element, which a growing
    // vector would move.
    std::vector<Line> lines(size_t(devices.size()));
    std::vector<std::thread> threads;
    const qint64 start = procstats::monotonic_ns();
    for (int i = 0; i < devices.size(); ++i)
        threads.emplace_back(run_line, std::cref(exchanges), devices.at(i), &lines[size_t(i)]);
    for (std::thread& t : threads)
        t.join();
    run.wall_ns = double(procstats::monotonic_ns() - start);
    if (exchanges.empty())
        run.error = QStringLiteral("the built-in image is unusable");
    else if (devices.isEmpty())
        run.error = QStringLiteral("no boxes");
    // The CPU of failed lines is counted too; the error kept is the first in device order, not in
    // time.
    for (const Line& line : lines) {
        run.cpu_ns += line.cpu_ns;
        if (!line.error.isEmpty() && run.error.isEmpty())
            run.error = line.error;
    }
    run.ok = run.error.isEmpty();
    return run;
}

} // namespace exchangefloor
