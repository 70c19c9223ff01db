#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

class QThread;

// The line every binding opens: 38400 baud, 8 data bits, no parity, one stop
// bit, no flow control.
namespace serialline {
constexpr qint32 baud_rate = 38400;
// How long one write may take to leave: a 138-byte frame needs 36 ms at 38400 baud.
constexpr std::chrono::milliseconds write_timeout{1000};
} // namespace serialline

// One open connection to a serial port, used by one thread at a time.
// Every operation reports a failure of the port as false; nothing throws.
class SerialLink
{
public:
    virtual ~SerialLink() = default;

    // Sends the bytes in one call; false when the port fails.
    virtual bool write(const QByteArray& bytes) = 0;
    // Reads up to n bytes: returns as soon as n bytes are in, otherwise when the
    // read time-out, counted from the start of the read, has run out, with
    // whatever arrived (possibly nothing). Bytes not taken stay queued for the
    // next read. False when the port fails.
    virtual bool read(int n, QByteArray* out) = 0;
    // A framed read: appends to *out, which may already hold the beginning of
    // a reply, and returns as soon as *out holds one whole reply frame
    // (boxlink::frame_end) or n bytes, otherwise when `wait`, counted from the
    // start of this read, has run out. Bytes after the frame stay queued.
    // False when the port fails.
    virtual bool read_frame(int n, std::chrono::milliseconds wait, QByteArray* out) = 0;
    // Drops every byte received and not yet read; false when the port fails.
    // A binding may skip asking its driver right after a framed read that
    // ended on a whole frame and saw the driver's queue empty.
    virtual bool discard_input() = 0;
    // The read time-out of later read() calls, as open() set it.
    virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
    // Closing twice is harmless; destruction closes too.
    virtual void close() = 0;
    // Hands a link opened on a worker thread over to the thread that will
    // destroy it, so the port is torn down on the thread that owns it.
    virtual void hand_over(QThread* owner) { (void)owner; }
};

// The worker's only way to the outside world: the serial ports and its pauses.
// Production binds it to QtSerialPort; tests bind it to the box emulator in virtual time.
class SerialFacility
{
public:
    virtual ~SerialFacility() = default;

    // Device names of the ports present, in the facility's own order.
    virtual QStringList list_ports() = 0;
    // Opens by device name at 38400 8N1, no flow control; nullptr when the
    // port cannot be had.
    virtual std::unique_ptr<SerialLink> open(const QString& name,
                                             std::chrono::milliseconds read_timeout) = 0;
    // Blocks the calling thread.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
    // True when wake() ends a sleep early: the worker then sleeps a pause in
    // one piece instead of in short slices that each look for a stop request.
    virtual bool wakeable() const { return false; }
    // Ends the sleep in progress, and every later one, at once; any thread.
    virtual void wake() {}
    // Called by the worker on its own thread as it ends: a facility that keeps
    // links open between a close and the next open closes them here, on the
    // thread that opened them.
    virtual void release_held() {}
};
