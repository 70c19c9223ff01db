#include "retry.h"

#include "fault.h"
#include "boxlink.h"
#include "updateplan.h"
#include "workerrun.h"

#include <algorithm>

namespace retry {

namespace {

QString frame_name(const boxsim::Frame& f)
{
    QString name = boxsim::command_name(f.command);
    if (f.command == boxlink::cmd_write && f.payload.size() >= 5)
        name += QStringLiteral(" of block %1").arg((boxlink::read_u32(f.payload, 1) - boxlink::app_address) / boxlink::block_size);
    return name;
}

// Answered in full and as a box that works answers: nothing the host could
// retry for but a reply it did not see in time.
bool answered_unspoiled(const boxsim::Frame& f)
{
    return f.good() && f.answered && f.fault.isEmpty() && f.status <= 0;
}

// Between a boot entry and the restart that ends the boot loader.
bool in_boot_loader(const std::vector<boxsim::Frame>& frames, std::size_t i)
{
    bool booted = false;
    for (std::size_t j = 0; j < i; ++j) {
        if (frames[j].command == boxlink::cmd_boot_entry)
            booted = true;
        if (frames[j].command == boxlink::cmd_ok)
            booted = false; // its probes may come again, by design
    }
    return booted;
}

} // namespace

std::chrono::milliseconds read_window(quint8 command)
{
    switch (command) {
    case boxlink::cmd_test:
        return std::max(updateplan::probe_timeout, updateplan::link_timeout);
    case boxlink::cmd_erase:
        return updateplan::fast_erase_wait;
    default:
        return updateplan::link_timeout;
    }
}

HostLine host_line(const testline::HostRecord& record, const boxsim::PtyBox& box)
{
    const QStringList lines = box.devices();
    const auto on_box_clock = [&box](testline::Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - box.clock_start());
    };
    HostLine host;
    for (const testline::HostOp& op : record.ops()) {
        if (lines.contains(op.port))
            host.ops.push_back({op.kind == testline::HostOp::Write, op.port, on_box_clock(op.began),
                                on_box_clock(op.ended), op.bytes});
    }
    return host;
}

namespace {

// The host's read window for frames[i]: the reads on the line of the write
// that carried it, up to the next write there. The k-th good frame of some
// bytes came by the k-th write of those bytes.
struct Window
{
    bool found = false;      // a write carried the frame and reads followed it
    std::chrono::milliseconds sent{0}, closed{0}; // the write began; the last read ended
    int reads = 0;
    int returned = 0;        // bytes the reads returned
};

Window window_for(const HostLine& host, const std::vector<boxsim::Frame>& frames, std::size_t i)
{
    const boxsim::Frame& f = frames[i];
    const auto same = [&f](const boxsim::Frame& g) {
        return g.good() && g.address == f.address && g.command == f.command && g.payload == f.payload;
    };
    const long before = std::count_if(frames.begin(), frames.begin() + long(i), same);
    const QByteArray wire = boxlink::lay_out_frame(f.address, f.command, f.payload);
    Window w;
    long seen = 0;
    std::size_t at = 0;
    for (; at < host.ops.size(); ++at) {
        const HostLine::Op& op = host.ops[at];
        if (op.write && boxlink::dehead(op.bytes) == wire && seen++ == before)
            break;
    }
    if (at == host.ops.size())
        return w;
    w.sent = host.ops[at].began;
    for (std::size_t j = at + 1; j < host.ops.size(); ++j) {
        const HostLine::Op& op = host.ops[j];
        if (op.port != host.ops[at].port)
            continue;
        if (op.write)
            break;
        ++w.reads;
        w.closed = op.ended;
        w.returned += int(op.bytes.size());
    }
    w.found = w.reads > 0;
    return w;
}

} // namespace

QStringList late_line(const std::vector<boxsim::Frame>& frames, const QString& box, const HostLine* host)
{
    QStringList evidence;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const boxsim::Frame& f = frames[i];
        if (!f.good())
            continue;
        if (f.answered && f.came.count() >= 0 && f.left.count() >= 0 && f.left - f.came > read_window(f.command)) {
            evidence << QStringLiteral("%1: the reply to %2 (frame %3) left %4 ms after it came, past the host's %5 ms read window%6")
                            .arg(box, frame_name(f))
                            .arg(i)
                            .arg(qint64((f.left - f.came).count()))
                            .arg(qint64(read_window(f.command).count()))
                            .arg(f.fault.isEmpty() ? QString() : QStringLiteral(" (") + f.fault + QLatin1Char(')'));
        }
        if (host) {
            // What the host's link saw: the reply left when the host was no
            // longer waiting for it.
            const Window w = window_for(*host, frames, i);
            if (f.answered && f.left.count() >= 0 && w.found && f.left > w.closed) {
                evidence << QStringLiteral("%1: the reply to %2 (frame %3) left at %4 ms, after the host's read window "
                                           "for it had closed (sent at %5 ms, %6 reads to %7 ms, %8 bytes returned)")
                                .arg(box, frame_name(f))
                                .arg(i)
                                .arg(qint64(f.left.count()))
                                .arg(qint64(w.sent.count()))
                                .arg(w.reads)
                                .arg(qint64(w.closed.count()))
                                .arg(w.returned);
            }
            continue;
        }
        const auto next = std::find_if(frames.begin() + long(i) + 1, frames.end(),
                                       [](const boxsim::Frame& g) { return g.good(); });
        // A request and the same request again, taken by one read of the
        // line: the first had waited there for the box past the host's read
        // window, as the host had seen no answer to it when it sent again.
        if (next != frames.end() && f.read >= 0 && next->read == f.read && next->command == f.command
            && next->payload == f.payload) {
            evidence << QStringLiteral("%1: %2 (frame %3) and the same again came together at %4 ms, in one read of the line")
                            .arg(box, frame_name(f))
                            .arg(i)
                            .arg(qint64(f.came.count()));
        }
        // A host that takes a probe's answer enters the boot loader next: an
        // answered probe the record ends with was not seen in time. (Probes
        // may come again by design outside the boot loader: a watching
        // station probes its ports anew.)
        if (f.command == boxlink::cmd_test && answered_unspoiled(f) && next == frames.end()
            && !in_boot_loader(frames, i)) {
            evidence << QStringLiteral("%1: the probe (frame %2) was answered at %3 ms, and the host went no further")
                            .arg(box)
                            .arg(i)
                            .arg(qint64(f.left.count()));
        }
    }
    return evidence;
}

Try of_worker(WorkerRun& run, bool ended, bool done, std::initializer_list<const boxsim::PtyBox*> boxes,
              const testline::HostRecord& host)
{
    Try t;
    t.crashed = !ended;
    t.broken = run.broken(); // releases the worker: its port closes
    t.done = ended && done;
    t.failure = !ended ? QStringLiteral("the worker had not ended within its guard")
                       : QStringLiteral("the worker ended with %1 after step %2")
                             .arg(run.result())
                             .arg(eventrules::last_step(run.events()));
    for (const boxsim::PtyBox* box : boxes) {
        const HostLine line = host_line(host, *box);
        t.evidence << late_line(box->frames(), box->device(), &line);
    }
    return t;
}

Verdict until_done(const QString& what, const std::function<Try(int attempt)>& one)
{
    Verdict v;
    for (int attempt = 1; attempt <= tries_when_late; ++attempt) {
        const Try t = one(attempt);
        v.tries = attempt;
        const QString head = QStringLiteral("%1, try %2: ").arg(what).arg(attempt);
        if (t.sanitizer) {
            v.why = head + QStringLiteral("a sanitizer reported: ") + t.failure;
            return v;
        }
        if (t.crashed) {
            v.why = head + QStringLiteral("it crashed or hung: ") + t.failure;
            return v;
        }
        if (!t.broken.isEmpty()) {
            v.why = head + QStringLiteral("its events broke the rules:\n") + t.broken.join(QLatin1Char('\n'));
            return v;
        }
        if (t.done) {
            v.passed = true;
            return v;
        }
        if (t.evidence.isEmpty()) {
            v.why = head + QStringLiteral("it failed with no late line in the box's record: ") + t.failure;
            return v;
        }
        const QString dropped = head + QStringLiteral("dropped (%1), as the box's record shows a late line:\n  ")
                                           .arg(t.failure)
            + t.evidence.join(QStringLiteral("\n  "));
        v.dropped << dropped;
        qInfo("%s", qPrintable(dropped));
    }
    v.why = QStringLiteral("%1: every one of %2 tries was late:\n").arg(what).arg(tries_when_late) + v.dropped.join(QLatin1Char('\n'));
    return v;
}

} // namespace retry
