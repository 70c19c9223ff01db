/*
 * Simulates serial ports on a clock that moves only when a link reads or the worker sleeps. A
 * write hands its bytes to the port's responder at once and queues the replies under their arrival
 * times; a later read takes those due within its wait and moves the clock to the moment it
 * finished. One mutex guards the clock, the ports and the operation log, which all links share, so
 * time spent on one port passes for the others too.
 */
#include "virtualfacility.h"

#include "boxlink.h"

#include <algorithm>

using us = VirtualFacility::us;

// Holds a plain pointer to the facility, which must therefore outlive every link it opened. Once
// closed, the link refuses reads, writes and discards without reaching the facility, so they are
// neither logged nor counted.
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
        return !closed_ && facility_->link_read(name_, timeout_, n, out, false);
    }
    bool read_frame(int n, std::chrono::milliseconds wait, QByteArray* out) override
    {
        // Unlike read(), out is not cleared: a frame may be gathered over several calls, and n
        // limits its total length.
        return !closed_ && facility_->link_read(name_, wait, n, out, true);
    }
    bool discard_input() override { return !closed_ && facility_->link_discard(name_); }
    void set_read_timeout(std::chrono::milliseconds timeout) override { timeout_ = timeout; }
    void close() override
    {
        // Closes the port once only. Otherwise the destructor of a link closed earlier would mark
        // the port closed while a newer link has it open.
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
    // Kept beside the map, which sorts by name, so that ports are listed in the order they were
    // added.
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
    // Works before add_port() too: the entry made here keeps its failures when add_port() fills in
    // the rest.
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
    // The open counter comes last in the chain, so an attempt refused for an earlier reason uses
    // up no index of failing_opens.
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
    // Tested before the counter moves, which makes indexes 0-based. Failed writes count as well.
    bool ok = now_ < port.vanished_at && port.failing_writes.count(port.writes) == 0;
    ++port.writes;
    // A write set to fail never reaches the device. The responder runs with the mutex held, so it
    // must not call back into this facility.
    const Answer answer = ok && port.responder ? port.responder(bytes) : Answer();
    ok = ok && !answer.write_fails;
    ops_.push_back({Op::Write, name, now_, us(0), bytes, ok});
    us last = now_;
    if (ok) {
        for (const boxsim::Reply& reply : answer.out.replies) {
            last = now_ + reply.delay;
            port.input.push_back({last, reply.bytes});
        }
        // A quick reply to this write may be due before a slow one to an earlier write. Reads and
        // discards look only at the front, so the queue must stay in arrival order; the stable
        // sort keeps replies due at the same moment in the order sent.
        std::stable_sort(port.input.begin(), port.input.end(),
                         [](const Pending& a, const Pending& b) { return a.arrives < b.arrives; });
    }
    // After a failed write last is still now_, so the line goes at once. The minimum keeps an
    // earlier vanishing from being put off.
    if (answer.out.vanish)
        port.vanished_at = std::min(port.vanished_at, last);
    // port.reads is the index the next read will have.
    if (answer.next_read_fails)
        port.failing_reads.insert(port.reads);
    return ok;
}

bool VirtualFacility::link_read(const QString& name, us wait, int n, QByteArray* out, bool framed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Port& port = ports_[name];
    const us start = now_;
    const us end = start + wait;
    const bool fails = port.failing_reads.count(port.reads) != 0;
    ++port.reads;
    bool ok = !fails && start < port.vanished_at;
    // A read that comes up short lasts its whole wait, and so does one that was set to fail or
    // began after the line had gone.
    us finished = end;
    QByteArray taken;
    // A framed read also ends at a whole reply frame, so it takes byte by
    // byte: what follows the frame stays queued.
    const auto whole = [&] { return out->size() >= n || (framed && boxlink::frame_end(*out) > 0); };
    bool done = whole();
    while (ok && !done && !port.input.empty() && port.input.front().arrives <= end) {
        Pending& chunk = port.input.front();
        const us arrives = chunk.arrives;
        if (arrives >= port.vanished_at)
            break;
        // A trailing 0xA5 is known to be a plain byte once the byte after it
        // is seen; like a real port's queue, that byte stays for the next read.
        if (framed && !out->isEmpty() && boxlink::frame_end(*out + chunk.bytes.left(1)) == out->size()) {
            done = true;
            // Bytes that were already waiting cost no time, and the clock must not run back: a
            // read begun at 5000 us ends at 5000 for a chunk due at 4200, but at 5600 for one due
            // then.
            finished = std::max(start, arrives);
            break;
        }
        // A plain read takes what it still lacks and leaves the rest in front: of a 6-byte chunk,
        // a read of 4 leaves 2 for the next.
        const QByteArray bytes = chunk.bytes.left(framed ? 1 : n - out->size());
        out->append(bytes);
        taken.append(bytes);
        chunk.bytes.remove(0, bytes.size());
        if (chunk.bytes.isEmpty())
            port.input.erase(port.input.begin());
        done = whole();
        if (done)
            finished = std::max(start, arrives);
    }
    if (ok && !done && port.vanished_at <= end) {
        // The read ends when the line goes, not at its time-out: with a wait of 100 ms and a line
        // lost after 40, it fails having lasted 40.
        ok = false; // the line went away during the read
        finished = std::max(start, port.vanished_at);
    }
    // A framed read that fails keeps the bytes it had gathered, both in out and in the log.
    if (!ok && !framed) {
        out->clear(); // a plain read gives nothing from a failed port
        taken.clear();
    }
    now_ = finished;
    ops_.push_back({Op::Read, name, start, finished - start, taken, ok});
    return ok;
}

bool VirtualFacility::link_discard(const QString& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Port& port = ports_[name];
    // Discarding takes no virtual time and is not logged.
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
    // Queued input stays here until the next open drops it. vanished_at stays too, so a port that
    // has gone cannot be opened again.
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

std::vector<QByteArray> VirtualFacility::frames(const QString& name) const
{
    std::vector<QByteArray> out;
    // Takes no lock here: writes() does, and the mutex is not recursive. Each write is treated as
    // one frame.
    for (const QByteArray& bytes : writes(name))
        out.push_back(boxlink::dehead(bytes));
    return out;
}

int VirtualFacility::open_count(const QString& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Refused attempts are logged as OpenFailed and so are not counted.
    return int(std::count_if(ops_.begin(), ops_.end(),
                             [&](const Op& op) { return op.kind == Op::Open && op.port == name; }));
}

bool VirtualFacility::is_open(const QString& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ports_.find(name);
    return it != ports_.end() && it->second.open;
}
