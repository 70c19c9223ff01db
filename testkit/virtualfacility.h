#pragma once

#include "boxemulator.h"
#include "serialfacility.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// The serial-port facility in virtual time, for the tests, the fuzz targets
// and the soak program: each port has a device behind it, usually the box
// emulator with its fault rules; reads and pauses advance a clock instead of
// waiting, and every operation is recorded so callers can check what the
// worker did and when.
class VirtualFacility : public SerialFacility
{
public:
    using us = std::chrono::microseconds;

    // What the far end of a port does about one write: what the device sends
    // back, and failures of the line itself.
    struct Answer
    {
        Answer(boxsim::Output out = boxsim::Output()) : out(std::move(out)) {}
        boxsim::Output out;           // out.vanish: the line goes away after the replies
        bool write_fails = false;     // the write fails; `out` is dropped, a vanish still counts
        bool next_read_fails = false;
    };
    using Responder = std::function<Answer(const QByteArray& written)>;

    struct Op
    {
        enum Kind { Open, OpenFailed, Close, Write, Read, Sleep } kind;
        QString port;
        us at{0};            // virtual time when the operation started
        us timeout{0};       // Open: read time-out; Read: the time it lasted; Sleep: its length
        QByteArray bytes;    // Write: what was sent; Read: what was returned (raw)
        bool ok = true;      // Write/Read: false when the port failed
    };

    // A port whose device answers through `responder`; `openable` false makes
    // every open fail, as for a port held by another program.
    void add_port(const QString& name, Responder responder, bool openable = true);
    // A port with an emulated box behind it.
    void add_box(const QString& name, std::shared_ptr<boxsim::BoxEmulator> box);
    // The n-th write (0-based, counted over the port's life) fails; likewise
    // reads and opens.
    void fail_write(const QString& name, int index);
    void fail_read(const QString& name, int index);
    void fail_open(const QString& name, int index);

    QStringList list_ports() override;
    std::unique_ptr<SerialLink> open(const QString& name, std::chrono::milliseconds read_timeout) override;
    void sleep(std::chrono::milliseconds duration) override;

    us now() const;
    QStringList ports() const; // as list_ports() gives them
    std::vector<Op> ops() const;
    // Writes sent to one port, in order.
    std::vector<QByteArray> writes(const QString& name) const;
    // The same as frames, unstuffed.
    std::vector<QByteArray> frames(const QString& name) const;
    int open_count(const QString& name) const;
    bool is_open(const QString& name) const;

private:
    friend class VirtualLink;
    struct Pending { us arrives; QByteArray bytes; };
    struct Port
    {
        Responder responder;
        bool openable = true;
        bool open = false;
        us vanished_at = us::max();
        std::vector<Pending> input;
        std::set<int> failing_writes, failing_reads, failing_opens;
        int writes = 0, reads = 0, opens = 0;
    };

    bool link_write(const QString& name, const QByteArray& bytes);
    // A read of up to n bytes within `wait`; a framed one also ends at a whole reply frame.
    bool link_read(const QString& name, us wait, int n, QByteArray* out, bool framed);
    bool link_discard(const QString& name);
    void link_close(const QString& name);

    mutable std::mutex mutex_;
    std::vector<QString> order_;
    std::map<QString, Port> ports_;
    std::vector<Op> ops_;
    us now_{0};
};
