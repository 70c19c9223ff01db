#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// The host's end of a box's pseudo-terminal, opened with plain POSIX calls and no line
// settings of its own, so it sees the settings the box keeps.
class PtyClient
{
public:
    explicit PtyClient(const QString& path)
        : fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
    }
    ~PtyClient()
    {
        if (fd >= 0)
            ::close(fd);
    }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool is_open() const { return fd >= 0; }
    int handle() const { return fd; }
    bool send(const QByteArray& bytes) { return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size(); }

    // Reads until n bytes arrived, the line ended, or the time-out ran out.
    QByteArray read(int n, std::chrono::milliseconds timeout)
    {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        at_end = false;
        while (got.size() < n && !at_end) {
            const qint64 left = timeout.count() - clock.elapsed();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char buffer[256];
            const ssize_t r = ::read(fd, buffer, size_t(qMin<int>(n - got.size(), sizeof buffer)));
            if (r > 0)
                got.append(buffer, int(r));
            else if (!(r < 0 && (errno == EINTR || errno == EAGAIN)))
                at_end = true; // EOF, or EIO once the box closed its end
        }
        return got;
    }

    bool ended() const { return at_end; } // the last read met the end of the line

private:
    int fd;
    bool at_end = false;
};
