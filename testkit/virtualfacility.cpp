#include "virtualfacility.h"

#include "linkframe.h"

#include <algorithm>

using us = VirtualFacility::us;

class VirtualLink : public SerialLink
{
public:
    VirtualLink(VirtualFacility* facility, QString name, us timeout)
        : facility_(facility), name_(std::move(name)), timeout_(timeout)
    {
    }
    ~VirtualLink() override { close(); }

    bool write(const QByteArray& bytes) override { return !closed_ && facility_->link_write(name_, bytes); }
    bool read(int n, QByteArray* out) override
    {
        out->clear();
        return !closed_ && facility_->link_read(name_, timeout_, n, out);
    }
    bool read_frame(int n, std::chrono::milliseconds wait, QByteArray* out) override
    {
        return !closed_ && facility_->link_read_frame(name_, wait, n, out);
    }
    bool discard_input() override { return !closed_ && facility_->link_discard(name_); }
    void close() override
    {
        if (!closed_)
            facility_->link_close(name_);
        closed_ = true;
    }

private:
    VirtualFacility* facility_;
    QString name_;
    us timeout_;
    bool closed_ = false;
};

void VirtualFacility::add_port(const QString& name, Responder responder, bool openable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    order_.push_back(name);
    Port& port = ports_[name];
    port.responder = std::move(responder);
    port.openable = openable;
}

void VirtualFacility::add_box(const QString& name, std::shared_ptr<boxsim::BoxEmulator> box)
{
    add_port(name, [box](const QByteArray& written) { return box->receive(written); });
}

void VirtualFacility::fail_write(const QString& name, int index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ports_[name].failing_writes.insert(index);
}

void VirtualFacility::fail_read(const QString& name, int index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ports_[name].failing_reads.insert(index);
}

void VirtualFacility::fail_open(const QString& name, int index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ports_[name].failing_opens.insert(index);
}

QStringList VirtualFacility::list_ports()
{
    return ports();
}

QStringList VirtualFacility::ports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QStringList names;
    for (const QString& name : order_)
        names.append(name);
    return names;
}

std::unique_ptr<SerialLink> VirtualFacility::open(const QString& name, std::chrono::milliseconds read_timeout)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ports_.find(name);
    const bool ok = it != ports_.end() && it->second.openable && !it->second.open
        && now_ < it->second.vanished_at && it->second.failing_opens.count(it->second.opens++) == 0;
    ops_.push_back({ok ? Op::Open : Op::OpenFailed, name, now_, read_timeout, {}, ok});
    if (!ok)
        return nullptr;
    it->second.open = true;
    it->second.input.clear(); // what arrived while closed is lost
    return std::make_unique<VirtualLink>(this, name, read_timeout);
}

void VirtualFacility::sleep(std::chrono::milliseconds duration)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ops_.push_back({Op::Sleep, QString(), now_, duration, {}, true});
    now_ += duration;
}

bool VirtualFacility::link_write(const QString& name, const QByteArray& bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Port& port = ports_[name];
    bool ok = now_ < port.vanished_at && port.failing_writes.count(port.writes) == 0;
    ++port.writes;
    const Answer answer = ok && port.responder ? port.responder(bytes) : Answer();
    ok = ok && !answer.write_fails;
    ops_.push_back({Op::Write, name, now_, us(0), bytes, ok});
    us last = now_;
    if (ok) {
        for (const boxsim::Reply& reply : answer.out.replies) {
            last = now_ + reply.delay;
            port.input.push_back({last, reply.bytes});
        }
        std::stable_sort(port.input.begin(), port.input.end(),
                         [](const Pending& a, const Pending& b) { return a.arrives < b.arrives; });
    }
    if (answer.out.vanish)
        port.vanished_at = std::min(port.vanished_at, last);
    if (answer.next_read_fails)
        port.failing_reads.insert(port.reads);
    return ok;
}

bool VirtualFacility::link_read(const QString& name, us timeout, int n, QByteArray* out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Port& port = ports_[name];
    const us start = now_;
    const us end = start + timeout;
    const bool fails = port.failing_reads.count(port.reads) != 0;
    ++port.reads;
    bool ok = !fails && start < port.vanished_at;
    us finished = end;
    if (ok) {
        while (!port.input.empty() && port.input.front().arrives <= end && out->size() < n) {
            Pending& chunk = port.input.front();
            if (chunk.arrives >= port.vanished_at)
                break;
            const int take = std::min(n - out->size(), chunk.bytes.size());
            out->append(chunk.bytes.left(take));
            chunk.bytes.remove(0, take);
            if (out->size() == n)
                finished = std::max(start, chunk.arrives);
            if (chunk.bytes.isEmpty())
                port.input.erase(port.input.begin());
        }
        if (port.vanished_at <= end && out->size() < n) {
            ok = false; // the line went away during the read
            finished = std::max(start, port.vanished_at);
        }
    }
    if (!ok)
        out->clear();
    now_ = finished;
    ops_.push_back({Op::Read, name, start, finished - start, *out, ok});
    return ok;
}

bool VirtualFacility::link_read_frame(const QString& name, us wait, int n, QByteArray* out)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Port& port = ports_[name];
    const us start = now_;
    const us end = start + wait;
    const bool fails = port.failing_reads.count(port.reads) != 0;
    ++port.reads;
    bool ok = !fails && start < port.vanished_at;
    us finished = end;
    QByteArray taken;
    // Byte by byte, so that what follows the frame stays queued.
    bool whole = boxlink::frame_end(*out) > 0 || out->size() >= n;
    while (ok && !whole && !port.input.empty() && port.input.front().arrives <= end) {
        Pending& chunk = port.input.front();
        const us arrives = chunk.arrives;
        if (arrives >= port.vanished_at)
            break;
        // A trailing 0xA5 is known to be a plain byte once the byte after it
        // is seen; like a real port's queue, that byte stays for the next read.
        if (!out->isEmpty() && boxlink::frame_end(*out + chunk.bytes.left(1)) == out->size()) {
            whole = true;
            finished = std::max(start, arrives);
            break;
        }
        out->append(chunk.bytes.at(0));
        taken.append(chunk.bytes.at(0));
        chunk.bytes.remove(0, 1);
        if (chunk.bytes.isEmpty())
            port.input.erase(port.input.begin());
        whole = boxlink::frame_end(*out) > 0 || out->size() >= n;
        if (whole)
            finished = std::max(start, arrives);
    }
    if (ok && !whole && port.vanished_at <= end) {
        ok = false; // the line went away during the read
        finished = std::max(start, port.vanished_at);
    }
    now_ = finished;
    ops_.push_back({Op::Read, name, start, finished - start, taken, ok});
    return ok;
}

bool VirtualFacility::link_discard(const QString& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Port& port = ports_[name];
    if (now_ >= port.vanished_at)
        return false;
    // What has arrived by now goes; what is still on its way stays.
    while (!port.input.empty() && port.input.front().arrives <= now_)
        port.input.erase(port.input.begin());
    return true;
}

void VirtualFacility::link_close(const QString& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ports_[name].open = false;
    ops_.push_back({Op::Close, name, now_, us(0), {}, true});
}

us VirtualFacility::now() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

std::vector<VirtualFacility::Op> VirtualFacility::ops() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ops_;
}

std::vector<QByteArray> VirtualFacility::writes(const QString& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<QByteArray> out;
    for (const Op& op : ops_)
        if (op.kind == Op::Write && op.port == name)
            out.push_back(op.bytes);
    return out;
}

int VirtualFacility::open_count(const QString& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return int(std::count_if(ops_.begin(), ops_.end(),
                             [&](const Op& op) { return op.kind == Op::Open && op.port == name; }));
}

bool VirtualFacility::is_open(const QString& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ports_.find(name);
    return it != ports_.end() && it->second.open;
}
