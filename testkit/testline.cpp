/*
 * Puts a recorder between the worker and the real serial line. The facility wraps each link it
 * opens in one that forwards the call, times it and adds the outcome to a record shared by all
 * links of that facility. Calls are logged when they return, so with several ports in use the
 * record is ordered by when operations ended, not by when they began.
 */
#include "testline.h"

#include "systemserialfacility.h"

#include <QSerialPort>

namespace testline {

bool port_free(const QString& device)
{
    QSerialPort port(device);
    const bool opened = port.open(QIODevice::ReadWrite);
    port.close();
    return opened;
}

void HostRecord::add(HostOp op)
{
    std::lock_guard<std::mutex> guard(lock_);
    ops_.push_back(std::move(op));
}

std::vector<HostOp> HostRecord::ops() const
{
    // Gives a copy made under the lock, so a caller can walk it while links are still adding.
    std::lock_guard<std::mutex> guard(lock_);
    return ops_;
}

namespace {

// A link that records what passes through it, and passes everything on.
class RecordingLink : public SerialLink
{
public:
    // The link shares ownership of the record, so it can go on recording even if the facility is
    // gone.
    RecordingLink(std::unique_ptr<SerialLink> inner, QString port, std::shared_ptr<HostRecord> record)
        : inner_(std::move(inner)), port_(std::move(port)), record_(std::move(record))
    {
    }

    bool write(const QByteArray& bytes) override
    {
        const Clock::time_point began = Clock::now();
        const bool ok = inner_->write(bytes);
        record_->add({HostOp::Write, port_, began, Clock::now(), bytes, ok});
        return ok;
    }

    bool read(int n, QByteArray* out) override
    {
        // No lock is held while the inner link waits; the record locks only for the append, so a
        // slow port does not hold up the others.
        const Clock::time_point began = Clock::now();
        const bool ok = inner_->read(n, out);
        record_->add({HostOp::Read, port_, began, Clock::now(), *out, ok});
        return ok;
    }

    bool read_frame(int n, std::chrono::milliseconds wait, QByteArray* out) override
    {
        // A framed read adds to what the caller already has in out, so only the bytes past the old
        // length belong to this operation: with 3 there before and 8 after, 5 are recorded.
        const int had = int(out->size());
        const Clock::time_point began = Clock::now();
        const bool ok = inner_->read_frame(n, wait, out);
        record_->add({HostOp::Read, port_, began, Clock::now(), out->mid(had), ok});
        return ok;
    }

    bool discard_input() override { return inner_->discard_input(); }
    void set_read_timeout(std::chrono::milliseconds timeout) override { inner_->set_read_timeout(timeout); }
    void close() override { inner_->close(); }
    void hand_over(QThread* owner) override { inner_->hand_over(owner); }

private:
    std::unique_ptr<SerialLink> inner_;
    QString port_;
    std::shared_ptr<HostRecord> record_;
};

} // namespace

RecordingFacility::RecordingFacility(std::shared_ptr<SerialFacility> inner) : inner_(std::move(inner)) {}

QStringList RecordingFacility::list_ports()
{
    return inner_->list_ports();
}

std::unique_ptr<SerialLink> RecordingFacility::open(const QString& name, std::chrono::milliseconds read_timeout)
{
    std::unique_ptr<SerialLink> link = inner_->open(name, read_timeout);
    // A failed open leaves no trace in the record.
    if (!link)
        return nullptr;
    return std::make_unique<RecordingLink>(std::move(link), name, record_);
}

std::shared_ptr<RecordingFacility> recording(const QStringList& ports, int stretch)
{
    auto recorded = std::make_shared<RecordingFacility>(std::make_shared<ExtraPortsFacility>(ports));
    recorded->stretch_ = stretch;
    return recorded;
}

void RecordingFacility::sleep(std::chrono::milliseconds duration)
{
    // Only the pauses are stretched; read time-outs pass through unchanged.
    inner_->sleep(duration * stretch_);
}

} // namespace testline
