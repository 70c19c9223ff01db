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

QStringList late_line(const std::vector<boxsim::Frame>& frames, const QString& box)
{
    QStringList evidence;
    bool booted = false; // in the boot loader, between boot entry and the restart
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
        const bool in_boot_loader = booted;
        if (f.command == boxlink::cmd_boot_entry)
            booted = true;
        if (f.command == boxlink::cmd_ok)
            booted = false; // its probes may come again, by design
        if (!answered_unspoiled(f))
            continue;
        // A host that takes a probe's answer enters the boot loader next: an
        // answered probe the record ends with was not seen in time.
        if (f.command == boxlink::cmd_test && !in_boot_loader && next == frames.end()) {
            evidence << QStringLiteral("%1: the probe (frame %2) was answered at %3 ms, and the host went no further")
                            .arg(box)
                            .arg(i)
                            .arg(qint64(f.left.count()));
        }
        // Probes outside the boot loader may come again by design (a watching
        // station probes its ports anew). A frame sent again long after its
        // answer left (half a read window: the host's read began before the
        // frame came) was sent because the host saw no answer in time; one
        // sent again at once was sent for an answer the host refused, such as
        // an identity not its image's.
        if (f.command == boxlink::cmd_test && !in_boot_loader)
            continue;
        if (next != frames.end() && next->command == f.command && next->payload == f.payload
            && next->came - f.left >= read_window(f.command) / 2) {
            evidence << QStringLiteral("%1: %2 (frame %3) came at %4 ms, was answered at %5 ms and was sent again at %6 ms")
                            .arg(box, frame_name(f))
                            .arg(i)
                            .arg(qint64(f.came.count()))
                            .arg(qint64(f.left.count()))
                            .arg(qint64(next->came.count()));
        }
    }
    return evidence;
}

Try of_worker(WorkerRun& run, bool ended, bool done, std::initializer_list<const boxsim::PtyBox*> boxes)
{
    Try t;
    t.crashed = !ended;
    t.broken = run.broken(); // releases the worker: its port closes
    t.done = ended && done;
    t.failure = !ended ? QStringLiteral("the worker had not ended within its guard")
                       : QStringLiteral("the worker ended with %1 after step %2")
                             .arg(run.result())
                             .arg(eventrules::last_step(run.events()));
    for (const boxsim::PtyBox* box : boxes)
        t.evidence << late_line(box->frames(), box->device());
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
