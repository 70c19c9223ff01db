/*
 * Runs a complete update four times against an emulated box on a pseudo-terminal, in normal and in
 * fast mode, and sets the times against the floor that read windows and the identity pause impose.
 * A run's times count after the final value, the box's own flags and the event rules have passed;
 * a failed run gets a summary row and makes the result false. Times between progress events are
 * gathered per phase, with two more lists for the block average and the whole update. One empty
 * read is measured in between, and the phase table follows when all four runs counted.
 */
#include "benchparts.h"

#include "benchreport.h"
#include "boxlink.h"
#include "linkbench.h"
#include "ptybox.h"
#include "updateplan.h"

#include <iterator>
#include <vector>

using std::chrono::milliseconds;
using updateplan::Step;

namespace benchparts {

namespace {

constexpr milliseconds late_write_reply{40};     // inside the 70 ms read window
constexpr milliseconds fast_update_goal{3000};   // kest-flash --fast, built-in image, box answering at once
constexpr int empty_reads = 20;                  // mean reported

// Delays the reply to each write by 40 ms. In normal mode the reply still falls inside the read
// window, so 1b should take about as long as 1a. In fast mode a read ends with its reply, so the
// delay shows in full: 100 blocks would add about 4 s.
boxsim::Config late_writer()
{
    boxsim::Fault late;
    late.command = boxlink::cmd_write;
    late.kind = boxsim::Fault::Kind::Late;
    late.delay = late_write_reply;
    boxsim::Config config;
    config.faults.push_back(late);
    return config;
}

// One step of an update, between two of its progress events.
struct Phase
{
    const char* name;
    QString from;
    QString to;
    // Time the step's full read windows and pause take, in ns. 0 means there is no floor, and the
    // table then repeats the measured time where the difference would stand.
    double floor_ns;
};

} // namespace

// 1. Complete updates over a pseudo-terminal, with their step-by-step table.
bool update(const Floors& floors, BenchReport& summary, BenchReport& phases)
{
    const double read_ns = ns_of(boxlink::link_timeout);
    // Each step begins at the event that ends the one before, so the phases join without gaps from
    // found to the final event. Their floors add up to the pause plus 5 + blocks reads, which the
    // first note below spells out: a change here has to be carried over to it.
    const Phase steps[] = {
        {"discovery: probe answered at once", event_of(Step::found), event_of(Step::boot), 0},
        {"boot step: reopen, first test read", event_of(Step::boot), event_of(Step::info), read_ns},
        {"identity: 1 s pause, info read", event_of(Step::info), event_of(Step::erase),
         ns_of(updateplan::identity_pause) + read_ns},
        {"erase: first read", event_of(Step::erase), event_of(Step::write), read_ns},
        {"write: all blocks", event_of(Step::write), event_of(Step::check), floors.blocks * read_ns},
        {"check", event_of(Step::check), event_of(Step::ok), read_ns},
        {"ok", event_of(Step::ok), updateplan::final_event(), read_ns},
    };

    struct Case
    {
        const char* id;
        const char* what;
        boxsim::Config config;
        bool fast;
    };
    const Case cases[] = {
        {"1a", "complete update, box answering at once", {}, false},
        {"1b", "complete update, every write answered after 40 ms", late_writer(), false},
        {"1d", "complete update with --fast, box answering at once", {}, true},
        {"1e", "complete update with --fast, every write answered after 40 ms", late_writer(), true},
    };

    bool all_ok = true;
    // One list per phase, then the block average, then the whole update: with 7 steps these are
    // indexes 0 to 6, 7 and 8. A run that counts adds one value to each list, so a position means
    // the same case in all of them.
    std::vector<std::vector<double>> measured(std::size(steps) + 2);
    QVector<QStringList> fast_rows; // after 1c, in the order of their ids
    for (const Case& c : cases) {
        progress(c.what);
        bool ok = true;
        std::unique_ptr<boxsim::PtyBox> box = started_box(c.config, &ok);
        if (!ok) {
            summary.add({c.id, c.what, failed("no pseudo-terminal"), "", ""});
            all_ok = false;
            continue;
        }
        const linkbench::Run run = linkbench::run_worker({box->device()}, linkbench::Until::End, c.fast);
        box->stop();
        // Both ends have to agree that the update went through. The message carries the worker's
        // value alone, so "final value 100" in a failed row means that one of the box's two flags
        // was not set.
        if (run.result() != 100 || !box->check_confirmed() || !box->started()) {
            summary.add({c.id, c.what, failed(QStringLiteral("final value %1").arg(run.result())), "", ""});
            all_ok = false;
            continue;
        }
        const QStringList broken = run.broken(floors.blocks);
        if (!broken.isEmpty()) {
            summary.add({c.id, c.what, failed(broken.join(QStringLiteral("; "))), "", ""});
            all_ok = false;
            continue;
        }
        const double wall = double(run.wall_ns);
        if (!c.fast) {
            summary.add({c.id, QString::fromLatin1(c.what), BenchReport::seconds(wall),
                         BenchReport::seconds(floors.update_ns), BenchReport::ratio(wall, floors.update_ns)});
        } else {
            // Against the protocol floor: the ratio is how much of it fast mode takes.
            const bool goal_applies = c.config.faults.empty();
            // For 1d, 2.4 s reads "(goal ≤ 3 s met)", and exactly 3 s still counts as met. 1e has
            // a fault configured and gets no verdict. A missed goal is shown but leaves the result
            // true.
            const QString figure = BenchReport::seconds(wall)
                + (goal_applies ? (wall <= ns_of(fast_update_goal) ? QStringLiteral(" (goal ≤ %1 s met)")
                                                                   : QStringLiteral(" (goal ≤ %1 s MISSED)"))
                                      .arg(fast_update_goal.count() / 1000)
                                : QString());
            fast_rows.append({c.id, QString::fromLatin1(c.what), figure, BenchReport::seconds(floors.update_ns),
                              BenchReport::ratio(wall, floors.update_ns)});
        }
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            const qint64 a = run.first(steps[i].from);
            const qint64 b = run.first(steps[i].to);
            // A missing event gives -1 rather than no entry, which keeps the lists equally long.
            measured[i].push_back(a < 0 || b < 0 ? -1 : double(b - a));
        }
        const qint64 w0 = run.first(event_of(Step::write)), w1 = run.first(event_of(Step::check));
        // The mean over the whole write phase: 100 blocks in 7 s give 70 ms each.
        measured[std::size(steps)].push_back(double(w1 - w0) / floors.blocks);
        measured[std::size(steps) + 1].push_back(wall);
    }
    progress("one read on the worker's port with nothing arriving");
    {
        bool ok = true;
        std::unique_ptr<boxsim::PtyBox> box = started_box({}, &ok);
        // A negative figure stands for a box that did not start or a measurement that failed;
        // either way the row says failed and the result is false.
        const double read = ok ? linkbench::empty_read_ns(box->device(), empty_reads) : -1;
        summary.add({"1c", QStringLiteral("one read with nothing arriving, worker's port (mean of %1)").arg(empty_reads),
                     read < 0 ? failed("port") : BenchReport::millis(read), BenchReport::millis(read_ns),
                     BenchReport::ratio(read, read_ns)});
        all_ok = all_ok && read >= 0;
    }
    for (const QStringList& r : fast_rows)
        summary.add(r);
    // A failed case left the lists short, and their values could no longer be matched to the
    // column pairs, so no table is written.
    if (measured.back().size() != std::size(cases))
        return false;

    // Phase table: one column pair per case.
    const auto row = [&](const QString& name, const QString& events, double floor_ns,
                         const std::vector<double>& m, bool in_ms) {
        QStringList cells{name, events, in_ms ? BenchReport::millis(floor_ns) : BenchReport::seconds(floor_ns)};
        for (double v : m) {
            // Second cell of the pair: 75 ms against a floor of 70 ms gives "+5.0 ms", 45 ms gives
            // "-25.0 ms" with the number's own sign. It stays in milliseconds even in the row that
            // shows seconds.
            cells << (in_ms ? BenchReport::millis(v) : BenchReport::seconds(v))
                  << (floor_ns > 0 ? QStringLiteral("%1%2 ms").arg(v >= floor_ns ? "+" : "").arg((v - floor_ns) / ns_per_ms, 0, 'f', 1)
                                   : BenchReport::millis(v));
        }
        phases.add(cells);
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        row(QString::fromLatin1(steps[i].name),
            QStringLiteral("%1 → %2").arg(steps[i].from, steps[i].to),
            steps[i].floor_ns, measured[i], true);
    }
    row(QStringLiteral("per block written"), QStringLiteral("(write → check) / %1").arg(floors.blocks), read_ns,
        measured[std::size(steps)], true);
    row(QStringLiteral("whole update"), QStringLiteral("start() → thread end"), floors.update_ns,
        measured.back(), false);
    summary.note(QStringLiteral("1: real QtSerialPort facility on a pseudo-terminal, the box emulator on the "
                                "other end; floor = %1 ms + %2 reads of %3 ms (boot, info, erase, %4 writes, "
                                "check, ok); the probe's read ends as soon as 7 bytes are in. A real line adds "
                                "the transmission time of each frame (36 ms for a write at 38400 baud).")
                     .arg(updateplan::identity_pause.count())
                     .arg(5 + floors.blocks)
                     .arg(updateplan::link_timeout.count())
                     .arg(floors.blocks));
    summary.note(QStringLiteral("1d, 1e: kest-flash --fast: the same frames, each read ending as soon as the "
                                "reply's frame is complete; only the %1 ms pause before the identity check "
                                "stays. Goal for 1d: at most %2 s, against the protocol floor above.")
                     .arg(updateplan::identity_pause.count())
                     .arg(fast_update_goal.count() / 1000));
    return all_ok;
}

} // namespace benchparts
