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
        port_->clearError();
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
        if (!port_->isOpen())
            return false;
        port_->clearError();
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
        if (!port_->isOpen())
            return false;
        port_->clearError();
        QDeadlineTimer deadline(wait);
        for (;;) {
            // Look before taking: what follows the frame stays queued.
            const QByteArray seen = *out + port_->peek(std::max(0, n - int(out->size())));
            const int end = boxlink::frame_end(seen);
            if (end > 0 || seen.size() >= n || deadline.hasExpired()) {
                const int take = (end > 0 ? end : int(seen.size())) - int(out->size());
                out->append(port_->read(std::max(0, take)));
                return true;
            }
            if (wait_for_input(deadline) == Input::Failed)
                return false;
        }
    }

    bool discard_input() override
    {
        return port_->isOpen() && port_->clear(QSerialPort::Input);
    }

    void set_read_timeout(std::chrono::milliseconds timeout) override { read_timeout_ = timeout; }

    void close() override
    {
        if (port_->isOpen())
            port_->close();
    }

    void hand_over(QThread* owner) override { port_->moveToThread(owner); }

private:
    enum class Input { More, TimedOut, Quiet, Failed };

    // Waits until more bytes arrive or the deadline passes; Quiet: woken
    // without bytes or error.
    Input wait_for_input(const QDeadlineTimer& deadline)
    {
        if (port_->waitForReadyRead(int(deadline.remainingTime())))
            return Input::More;
        if (port_->error() == QSerialPort::TimeoutError) {
            port_->clearError();
            return Input::TimedOut;
        }
        if (port_->error() != QSerialPort::NoError || !port_->isOpen())
            return Input::Failed;
        return Input::Quiet;
    }

    std::unique_ptr<QSerialPort> port_;
    std::chrono::milliseconds read_timeout_;
};

} // namespace

std::unique_ptr<SerialLink> SystemSerialFacility::open(const QString& name,
                                                       std::chrono::milliseconds read_timeout)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(name);
    if (!port->open(QIODevice::ReadWrite))
        return nullptr;
    const bool configured = port->setBaudRate(baud_rate)
        && port->setDataBits(QSerialPort::Data8)
        && port->setParity(QSerialPort::NoParity)
        && port->setStopBits(QSerialPort::OneStop)
        && port->setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        port->close();
        return nullptr;
    }
    return std::make_unique<QtSerialLink>(std::move(port), read_timeout);
}
