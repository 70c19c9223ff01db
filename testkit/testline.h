#pragma once

// The host's side of the lines the tests give the worker: whether a port is
// free, and a record of every write and read the host's link made, so that
// what the host saw can be set beside what the box's record says it sent.
#include "serialfacility.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace testline {

// True when the serial port `device` can be opened, so nothing in this
// process holds it: what must hold once a worker is released. QSerialPort's
// lock file makes a port held by this process unopenable.
bool port_free(const QString& device);

using Clock = std::chrono::steady_clock;

// One write or read of the host's link, as the link saw it.
struct HostOp
{
    enum Kind { Write, Read } kind = Read;
    QString port;
    Clock::time_point began, ended;
    QByteArray bytes; // Write: what was sent; Read: what this read returned
    bool ok = true;   // false when the port failed
};

// Every write and read of the links a RecordingFacility handed out, in order;
// safe from any thread.
class HostRecord
{
public:
    void add(HostOp op);
    std::vector<HostOp> ops() const;

private:
    mutable std::mutex lock_;
    std::vector<HostOp> ops_;
};

// The facility the test gives the worker, around the one that reaches the
// line (SystemSerialFacility on a pseudo-terminal, say): its links record each
// write and each read (when it started and ended, what it returned) in
// record(), beneath whatever the worker does with the bytes.
class RecordingFacility : public SerialFacility
{
public:
    explicit RecordingFacility(std::shared_ptr<SerialFacility> inner);

    QStringList list_ports() override;
    std::unique_ptr<SerialLink> open(const QString& name, std::chrono::milliseconds read_timeout) override;
    void sleep(std::chrono::milliseconds duration) override;
    bool wakeable() const override { return inner_->wakeable(); }
    void wake() override { inner_->wake(); }
    void release_held() override { inner_->release_held(); }

    const HostRecord& record() const { return *record_; }

private:
    friend std::shared_ptr<RecordingFacility> recording(const QStringList& ports, int stretch);

    std::shared_ptr<SerialFacility> inner_;
    std::shared_ptr<HostRecord> record_ = std::make_shared<HostRecord>();
    int stretch_ = 1;
};

// The pseudo-terminals `ports` (and no system port) through QtSerialPort,
// recorded; each pause the worker makes lasts `stretch` times as long.
std::shared_ptr<RecordingFacility> recording(const QStringList& ports, int stretch = 1);

} // namespace testline
