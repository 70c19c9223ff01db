#include "systemserialfacility.h"

#include "boxlink.h"
#include "comport_win.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cstring>

namespace {

using serialline::baud_rate;
using serialline::write_timeout;

DWORD remaining_ms(const QDeadlineTimer& deadline)
{
    return DWORD(std::max<qint64>(0, deadline.remainingTime()));
}

// One COM port opened for synchronous (blocking) I/O: every read waits on
// the calling thread, bounded by COMMTIMEOUTS. Overlapped waits are left out
// on purpose: they need the line's modem status, which not every serial
// driver gives (a pseudo-terminal under Wine has none).
class WinSerialLink : public SerialLink
{
public:
    WinSerialLink(HANDLE handle, std::chrono::milliseconds read_timeout)
        : handle_(handle), read_timeout_(read_timeout)
    {
    }
    ~WinSerialLink() override { close(); }

    bool write(const QByteArray& bytes) override
    {
        // Every setting of the time-outs bounds writes as well.
        if (handle_ == INVALID_HANDLE_VALUE || (!timeouts_set_ && !set_timeouts(Mode::Queued, 0)))
            return false;
        DWORD written = 0;
        return WriteFile(handle_, bytes.constData(), DWORD(bytes.size()), &written, nullptr)
            && written == DWORD(bytes.size());
    }

    bool read(int n, QByteArray* out) override
    {
        out->clear();
        drained_ = false;
        if (handle_ == INVALID_HANDLE_VALUE)
            return false;
        QDeadlineTimer deadline(read_timeout_);
        take(n, out);
        if (out->size() >= n)
            return true;
        // One read for the rest: the driver returns once it has them all or
        // the time-out, counted from the start of the read, has run out.
        const DWORD wait = remaining_ms(deadline);
        QByteArray rest;
        if (!read_file(n - int(out->size()), wait > 0 ? Mode::Wait : Mode::Queued, wait, &rest))
            return false;
        out->append(rest);
        return true;
    }

    bool read_frame(int n, std::chrono::milliseconds wait, QByteArray* out) override
    {
        drained_ = false;
        if (handle_ == INVALID_HANDLE_VALUE)
            return false;
        QDeadlineTimer deadline(wait);
        for (;;) {
            // Look before taking: what follows the frame stays queued.
            const QByteArray seen = *out + pending_.left(std::max(0, n - int(out->size())));
            const int end = boxlink::frame_end(seen);
            if (end > 0 || seen.size() >= n || deadline.hasExpired()) {
                take((end > 0 ? end : int(seen.size())) - int(out->size()), out);
                // Each wait ends with a read of all the driver holds: with a
                // whole frame taken and nothing behind it, its queue was empty.
                drained_ = end > 0 && pending_.isEmpty();
                return true;
            }
            if (!read_more(deadline))
                return false;
        }
    }

    bool discard_input() override
    {
        pending_.clear();
        if (handle_ == INVALID_HANDLE_VALUE)
            return false;
        // Right after a framed read that emptied the driver's queue there is
        // nothing to purge: a reply is only ever answered to a request.
        return drained_ || PurgeComm(handle_, PURGE_RXCLEAR);
    }

    void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }

    void close() override
    {
        if (handle_ == INVALID_HANDLE_VALUE)
            return;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    // Queued: return at once with what the driver holds; Wait: return once
    // the bytes asked for are in or the time-out has run out.
    enum class Mode { Queued, Wait };

    bool set_timeouts(Mode mode, DWORD wait)
    {
        COMMTIMEOUTS t{};
        if (mode == Mode::Queued)
            t.ReadIntervalTimeout = MAXDWORD;
        else
            t.ReadTotalTimeoutConstant = wait;
        t.WriteTotalTimeoutConstant = DWORD(write_timeout.count());
        if (timeouts_set_ && std::memcmp(&t, &timeouts_, sizeof t) == 0)
            return true;
        timeouts_set_ = SetCommTimeouts(handle_, &t);
        timeouts_ = t;
        return timeouts_set_;
    }

    bool read_file(int n, Mode mode, DWORD wait, QByteArray* into)
    {
        if (!set_timeouts(mode, wait))
            return false;
        QByteArray buffer(n, Qt::Uninitialized);
        DWORD got = 0;
        if (!ReadFile(handle_, buffer.data(), DWORD(n), &got, nullptr))
            return false;
        into->append(buffer.constData(), int(got));
        return true;
    }

    // Waits for at least one more byte or the deadline, then takes every
    // byte the driver holds into pending_.
    bool read_more(const QDeadlineTimer& deadline)
    {
        constexpr int chunk = 4096;
        const int before = int(pending_.size());
        if (!read_file(chunk, Mode::Queued, 0, &pending_))
            return false;
        if (pending_.size() > before)
            return true;
        const DWORD wait = remaining_ms(deadline);
        if (wait == 0)
            return true;
        if (!read_file(1, Mode::Wait, wait, &pending_))
            return false;
        return pending_.size() == before || read_file(chunk, Mode::Queued, 0, &pending_);
    }

    // Moves up to n bytes from pending_ to the end of *out.
    void take(int n, QByteArray* out)
    {
        const int count = std::min(std::max(0, n), int(pending_.size()));
        out->append(pending_.left(count));
        pending_.remove(0, count);
    }

    HANDLE handle_;
    std::chrono::milliseconds read_timeout_;
    QByteArray pending_; // read from the driver, not yet taken
    // The last read was a framed read that ended on a whole frame and left
    // nothing queued behind it.
    bool drained_ = false;
    COMMTIMEOUTS timeouts_{};
    bool timeouts_set_ = false;
};

} // namespace

std::unique_ptr<SerialLink> SystemSerialFacility::open(const QString& name,
                                                       std::chrono::milliseconds read_timeout)
{
    const HANDLE handle = open_com_port(name);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    bool configured = GetCommState(handle, &dcb);
    if (configured) {
        dcb.BaudRate = DWORD(baud_rate);
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        // DTR and RTS raised while open, as a POSIX open of the port leaves them.
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        configured = SetCommState(handle, &dcb);
    }
    if (!configured) {
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<WinSerialLink>(handle, read_timeout);
}
