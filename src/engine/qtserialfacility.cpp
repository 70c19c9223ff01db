#include "systemserialfacility.h"

#include "boxlink.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>

#include <algorithm>

namespace {

using serialline::baud_rate;
using serialline::write_timeout;

// One QSerialPort used in blocking mode on the thread that opened it.
class QtSerialLink : public SerialLink
{
public:
    QtSerialLink(std::unique_ptr<QSerialPort> port, std::chrono::milliseconds read_timeout)
        : port_(std::move(port)), read_timeout_(read_timeout)
    {
    }
    ~QtSerialLink() override { close(); }

    bool write(const QByteArray& bytes) override
    {
        if (!port_->isOpen())
            return false;
        clear_error();
        if (port_->write(bytes) != bytes.size())
            return false;
        // QSerialPort only queues what it is given; flush() hands it to the
        // driver at once, without first waiting to be told the line is free.
        // Only what the driver did not take is waited for.
        port_->flush();
        QDeadlineTimer deadline(write_timeout);
        while (port_->bytesToWrite() > 0) {
            if (!port_->waitForBytesWritten(int(deadline.remainingTime())))
                return false;
        }
        return port_->error() == QSerialPort::NoError;
    }

    bool read(int n, QByteArray* out) override
    {
        out->clear();
        drained_ = false;
        if (!port_->isOpen())
            return false;
        clear_error();
        QDeadlineTimer deadline(read_timeout_);
        while (port_->bytesAvailable() < n && !deadline.hasExpired()) {
            const Input got = wait_for_input(deadline);
            if (got == Input::Failed)
                return false;
            if (got == Input::TimedOut)
                break;
        }
        *out = port_->read(n);
        return true;
    }

    bool read_frame(int n, std::chrono::milliseconds wait, QByteArray* out) override
    {
        drained_ = false;
        if (!port_->isOpen())
            return false;
        clear_error();
        QDeadlineTimer deadline(wait);
        QByteArray seen = *out;
        for (;;) {
            // Look before taking: what follows the frame stays queued.
            seen.truncate(out->size());
            if (port_->bytesAvailable() > 0)
                seen.append(port_->peek(std::max(0, n - int(out->size()))));
            const int end = boxlink::frame_end(seen);
            if (end > 0 || seen.size() >= n || deadline.hasExpired()) {
                const int take = (end > 0 ? end : int(seen.size())) - int(out->size());
                if (take > 0)
                    out->append(port_->read(take));
                // The port reads all the driver holds at each wake-up: with a
                // whole frame taken and nothing behind it, the driver's queue
                // was empty at that read.
                drained_ = end > 0 && port_->bytesAvailable() == 0;
                return true;
            }
            if (wait_for_input(deadline) == Input::Failed)
                return false;
        }
    }

    bool discard_input() override
    {
        if (!port_->isOpen())
            return false;
        // Right after a framed read that emptied the driver's queue there is
        // nothing to drop: a reply is only ever answered to a request, and
        // this one is not sent yet. This saves a call to the driver per
        // exchange of a fast update.
        if (drained_)
            return true;
        return port_->clear(QSerialPort::Input);
    }

    void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }

    void close() override
    {
        if (port_->isOpen())
            port_->close();
    }

    // Qt lets an object be pushed only from the thread it lives in, so this must be called on the
    // link's current thread. The port has no parent, which moveToThread also requires.
    void hand_over(QThread* owner) override { port_->moveToThread(owner); }

private:
    enum class Input { More, TimedOut, Quiet, Failed };

    // clearError() also resets the error text, a translated string: only
    // when there is an error to clear.
    void clear_error()
    {
        if (port_->error() != QSerialPort::NoError)
            port_->clearError();
    }

    // Waits until more bytes arrive or the deadline passes; Quiet: woken
    // without bytes or error.
    Input wait_for_input(const QDeadlineTimer& deadline)
    {
        if (port_->waitForReadyRead(int(deadline.remainingTime())))
            return Input::More;
        if (port_->error() == QSerialPort::TimeoutError) {
            // Without this the time-out would remain as the port's error after an ordinary quiet
            // line.
            port_->clearError();
            return Input::TimedOut;
        }
        if (port_->error() != QSerialPort::NoError || !port_->isOpen())
            return Input::Failed;
        return Input::Quiet;
    }

    std::unique_ptr<QSerialPort> port_;
    std::chrono::milliseconds read_timeout_;
    // The last read was a framed read that ended on a whole frame and left
    // nothing queued behind it.
    bool drained_ = false;
};

} // namespace

std::unique_ptr<SerialLink> SystemSerialFacility::open(const QString& name,
                                                       std::chrono::milliseconds read_timeout)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(name);
    // Set before open(), the line settings are applied as the port opens, in
    // one pass: the line never runs at QSerialPort's default 9600 baud, and
    // the driver is configured once instead of twice (on a USB serial
    // adapter each change is a request to the device). open() fails when
    // they cannot be applied.
    port->setBaudRate(baud_rate);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite))
        return nullptr;
    return std::make_unique<QtSerialLink>(std::move(port), read_timeout);
}
