/*
 * Measures kest-flash as a separate process against emulated boxes served from this one. Normal
 * updates run first, and the single-box result becomes the reference for the larger runs and the
 * watch run. Fast updates follow, each next to its plain-loop and bare Qt floors, then an idle
 * watch, a watch with boxes plugged in during the run, and a long shift. follow drives the process
 * runs that need sampling, and its tick callback is also what plugs boxes in and ends the watch. A
 * failed run makes the result false, while a missed goal only shows in the tables.
 */
#include "benchparts.h"

#include "benchreport.h"
#include "builtin.h"
#include "exchangefloor.h"
#include "procstats.h"
#include "ptybox.h"
#include "stationsoak.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iterator>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace benchparts {

namespace {

constexpr int sample_ms = 50;          // how often kest-flash's CPU and memory are read
constexpr double goal_ratio = 1.10;    // 8 boxes at once against one alone
// At the interval below, the boxes are due at 0, 5, 10 and 15 s.
constexpr int watch_boxes = 4;
constexpr int plug_interval_ms = 5000; // between one box plugged in and the next
constexpr double settle_ms = 1000;     // kest-flash's settle time for a fresh port
constexpr qint64 outcome_ns = 500000000; // after the last restart, for kest-flash to take the outcome
constexpr int shift_plug_ins = 100;      // as the CI's station soak
constexpr int fast_counts[] = {1, 8, 32};  // boxes at once for the CPU of a fast update
constexpr double fast_cpu_goal_ms = 10;    // host CPU per box of a fast update
constexpr int idle_seconds = 60;           // an idle watch measured this long
constexpr int idle_lead_ms = 2000;         // after its start, before the measurement
constexpr double idle_goal_percent = 0.05; // of a core
constexpr double first_frame_goal_ms = 50; // port appearing to the first frame, beyond the settle time
constexpr int bare_qt_runs = 5;            // of the bare Qt program after each fast update and its floor

// One kest-flash process as measured from outside. A CPU or peak of -1 means it could not be read,
// and a restarted_ns of 0 means that the boxes were not all seen restarted.
struct Flash
{
    bool ok = false;
    double wall_ns = 0;
    double restarted_ns = 0; // start to the last box's restart command
    qint64 cpu_ns = -1;
    qint64 peak_kib = -1;
};

using Boxes = std::vector<std::unique_ptr<boxsim::PtyBox>>;

// User + system time of the children this process has waited for
// (getrusage): exact for a kest-flash run, which QProcess reaps.
qint64 children_cpu_ns()
{
    // The total covers only children that have ended and been waited for, so a run's cost is the
    // difference between a reading before its start and one after its end.
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0)
        return -1;
    // A timeval of 1 s and 250,000 µs becomes 1,250,000,000 ns.
    const auto ns = [](const timeval& t) { return qint64(t.tv_sec) * 1000000000 + qint64(t.tv_usec) * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Times all threads of a process were switched out since they started:
// each sleep that ended in a wake-up, and each preemption.
qint64 context_switches_of(qint64 pid)
{
    // Each thread has its own directory here, with its own switch counters.
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    qint64 total = 0;
    bool any = false;
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + QLatin1Char('/') + tid + QStringLiteral("/status"));
        // A thread can end between the listing and this open; it is then left out of the total.
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                any = true;
            }
        }
    }
    // Tells a process that could not be read (-1) from one that was read and had no switches (0).
    return any ? total : -1;
}

// Three decimals because the idle goal is a small fraction of a percent: 30 ms of CPU over 60 s is
// 0.050 %.
QString percent_fine(double cpu_ns, double wall_ns)
{
    return cpu_ns < 0 || wall_ns <= 0 ? QStringLiteral("n/a")
                                      : QStringLiteral("%1 %").arg(100 * cpu_ns / wall_ns, 0, 'f', 3);
}

// All or nothing: when one box cannot start, those already started are destroyed and the result is
// empty, which callers take as failure.
Boxes serve(int n)
{
    Boxes boxes;
    for (int i = 0; i < n; ++i) {
        boxes.push_back(std::make_unique<boxsim::PtyBox>(box_config()));
        if (!boxes.back()->start())
            return {};
    }
    return boxes;
}

// Samples a running kest-flash until it ends; `tick` runs on every sample.
template <typename Tick>
void follow(QProcess& p, Flash& f, Tick tick)
{
    // Taken while the process runs, since QProcess reports 0 once it has ended.
    const qint64 pid = p.processId();
    // The wait doubles as the sampling interval: it returns false after sample_ms when the process
    // is still running, and early when it ends.
    while (!p.waitForFinished(sample_ms)) {
        // waitForFinished also gives false for a process that is no longer running, which would
        // otherwise keep this loop going.
        if (p.state() == QProcess::NotRunning)
            break;
        const qint64 cpu = procstats::process_cpu_ns_of(pid);
        const qint64 peak = procstats::peak_rss_kib_of(pid);
        // A failed reading keeps the last good one, so a process that ends just before a sample
        // does not wipe out its figures.
        f.cpu_ns = cpu >= 0 ? cpu : f.cpu_ns;
        f.peak_kib = peak >= 0 ? peak : f.peak_kib;
        tick();
    }
}

// Runs one kest-flash process over n fresh boxes and waits for it to end. Success needs both a
// clean exit and the record of every box that it was restarted, so an exit code alone does not
// make a run count.
Flash flash_at_once(int n, bool fast = false)
{
    Flash f;
    // Declared before the process, so on every return the process object is destroyed first and
    // the terminals it uses afterwards.
    const Boxes boxes = serve(n);
    if (boxes.empty())
        return f;
    QStringList args;
    if (fast)
        args << QStringLiteral("--fast");
    for (const auto& box : boxes)
        args << QStringLiteral("--port") << box->device();
    QProcess p;
    // Lets the child's error messages appear on the benchmark's own stderr while its standard
    // output stays out of the tables.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 children_before = children_cpu_ns();
    const qint64 start = procstats::monotonic_ns();
    p.start(QStringLiteral(KEST_FLASH_PATH), args);
    if (!p.waitForStarted())
        return f;
    // Runs on each sample and notes the first one at which all boxes have restarted, so the time
    // can be late by about one sampling interval.
    const auto restarted = [&] {
        for (const auto& box : boxes) {
            if (!box->started())
                return;
        }
        if (f.restarted_ns == 0)
            f.restarted_ns = double(procstats::monotonic_ns() - start);
    };
    follow(p, f, restarted);
    f.wall_ns = double(procstats::monotonic_ns() - start);
    const qint64 children_after = children_cpu_ns();
    // Replaces the sampled CPU, which misses whatever was used after the last sample. The sampled
    // value stays when getrusage failed.
    if (children_before >= 0 && children_after >= 0)
        f.cpu_ns = children_after - children_before;
    f.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    for (const auto& box : boxes)
        f.ok = f.ok && box->started();
    return f;
}

// The same exchanges as a fast update from a plain loop, on n boxes at
// once; fails unless every box was restarted, by its own record.
exchangefloor::Run plain_loop_at_once(int n, const std::vector<exchangefloor::Exchange>& exchanges)
{
    const Boxes boxes = serve(n);
    QStringList devices;
    for (const auto& box : boxes)
        devices << box->device();
    exchangefloor::Run r = exchangefloor::at_once(exchanges, devices);
    // With no boxes the device list is empty and at_once reports that; this puts the actual cause
    // in its place.
    if (boxes.empty())
        r.error = QStringLiteral("no pseudo-terminal");
    // Replies alone do not prove an update, so each box is asked as well. An earlier error is
    // kept, as it is nearer to the cause.
    for (const auto& box : boxes) {
        if (r.error.isEmpty() && !box->started())
            r.error = QStringLiteral("%1 was not restarted").arg(box->device());
    }
    r.ok = r.ok && r.error.isEmpty();
    return r;
}

// CPU of one run of the bare Qt program, start to end; -1 when it failed.
double bare_qt_cpu_ns()
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 before = children_cpu_ns();
    p.start(QStringLiteral(KEST_BARE_QT_PATH), QStringList());
    // waitForFinished reaps the child, which is what brings its time into the second reading.
    const bool ran = p.waitForFinished() && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const qint64 after = children_cpu_ns();
    return ran && before >= 0 && after >= 0 ? double(after - before) : -1;
}

QString boxes_text(int n)
{
    return n == 1 ? QStringLiteral("1 box") : QStringLiteral("%1 boxes").arg(n);
}

} // namespace

bool station(const Floors& floors, BenchReport& summary)
{
    bool ok = true;
    // The single-box run, kept as the reference for the rows of 4 and 8 boxes and for the watch
    // run; 1 must therefore stay first in counts.
    Flash one;
    const int counts[] = {1, 4, 8};
    for (const int n : counts) {
        const Flash f = flash_at_once(n);
        // A failure is remembered but does not end the loop, so the remaining rows are still
        // measured and printed.
        ok = ok && f.ok;
        if (!f.ok)
            summary.note(QStringLiteral("kest-flash did not update all of %1 boxes").arg(n));
        if (n == 1) {
            one = f;
            summary.add({"5a", "kest-flash, 1 box", BenchReport::seconds(f.wall_ns),
                         BenchReport::seconds(floors.update_ns), BenchReport::ratio(f.wall_ns, floors.update_ns)});
            continue;
        }
        const QString id = n == 4 ? QStringLiteral("5b") : QStringLiteral("5c");
        summary.add({id, QStringLiteral("kest-flash, %1 boxes at once").arg(n), BenchReport::seconds(f.wall_ns),
                     QStringLiteral("1 box: %1").arg(BenchReport::seconds(one.wall_ns)),
                     BenchReport::ratio(f.wall_ns, one.wall_ns)});
        summary.add({id + QStringLiteral("'"), QStringLiteral("CPU and peak memory of kest-flash, %1 boxes").arg(n),
                     BenchReport::percent_of_core(double(f.cpu_ns), f.wall_ns) + QStringLiteral(", ")
                         + BenchReport::kib(f.peak_kib),
                     QStringLiteral("1 box: %1, %2").arg(BenchReport::percent_of_core(double(one.cpu_ns), one.wall_ns),
                                                       BenchReport::kib(one.peak_kib)),
                     QString()});
        // If one box takes 27 s, eight may take up to 29.7 s. A miss adds a note and leaves ok as
        // it is.
        if (n == 8 && f.wall_ns > goal_ratio * one.wall_ns)
            summary.note(QStringLiteral("5c misses its goal of %1 × one box's time").arg(goal_ratio));
    }

    // The host's CPU for a fast update: all of kest-flash's own time
    // (start-up included), the emulated boxes' not. Beside each, in the same
    // run, the machine's floors: the same exchanges from a plain loop, and a
    // bare Qt program's start and end; a fast update cannot cost less than
    // their sum, which moves with how idle the cores are.
    const char* const fast_ids[] = {"5fa", "5fb", "5fc"};
    // Matched by index with fast_counts, so the three lists must keep the same order as well as
    // the same length.
    const char* const floor_ids[] = {"5fd", "5fe", "5ff"};
    static_assert(std::size(fast_ids) == std::size(fast_counts) && std::size(floor_ids) == std::size(fast_counts),
                  "one id per count");
    // Built once, outside the timed runs, so making the frames is not charged to the floor.
    const std::vector<exchangefloor::Exchange> exchanges = exchangefloor::fast_update(builtin::prepared());
    std::vector<Flash> fast(std::size(fast_counts));
    std::vector<exchangefloor::Run> floor(std::size(fast_counts));
    std::vector<double> bare_qt_ns;
    bool bare_qt_ok = true;
    // Each fast run is followed directly by its floor and the bare Qt runs, so that figures which
    // are later subtracted come from the machine in a similar state.
    for (std::size_t i = 0; i < std::size(fast_counts); ++i) {
        const int n = fast_counts[i];
        fast[i] = flash_at_once(n, true);
        floor[i] = plain_loop_at_once(n, exchanges);
        for (int r = 0; r < bare_qt_runs; ++r) {
            const double cpu = bare_qt_cpu_ns();
            bare_qt_ok = bare_qt_ok && cpu >= 0;
            // A failed run stores -1 here, but bare_qt_ok is then false and the collected values
            // are not reported.
            bare_qt_ns.push_back(cpu);
        }
        ok = ok && fast[i].ok && floor[i].ok;
    }
    ok = ok && bare_qt_ok;
    const double bare_qt = bare_qt_ok ? median(bare_qt_ns) : -1;
    for (std::size_t i = 0; i < std::size(fast_counts); ++i) {
        const int n = fast_counts[i];
        const Flash& f = fast[i];
        // For example, 240 ms for a run of 32 boxes is 7.5 ms per box.
        const double per_box_ms = double(f.cpu_ns) / 1e6 / n;
        const bool met = f.ok && f.cpu_ns >= 0 && per_box_ms <= fast_cpu_goal_ms;
        // The bare Qt cost is subtracted once, since one process serves all n boxes. With 8 boxes,
        // 80 ms in total, a loop of 24 ms and a bare start of 16 ms leave (80 - 24 - 16) / 8 = 5.0
        // ms a box.
        const QString above = f.ok && floor[i].ok && bare_qt >= 0
            ? QStringLiteral("%1 ms a box").arg((double(f.cpu_ns) - floor[i].cpu_ns - bare_qt) / 1e6 / n, 0, 'f', 1)
            : QStringLiteral("n/a");
        summary.add({QString::fromLatin1(fast_ids[i]),
                     QStringLiteral("kest-flash --fast, %1 at once: CPU (user + system) per box").arg(boxes_text(n)),
                     !f.ok ? failed(QStringLiteral("not all %1 boxes updated").arg(n))
                           : QStringLiteral("%1 ms (%2)").arg(per_box_ms, 0, 'f', 1).arg(met ? "goal met" : "goal MISSED"),
                     QStringLiteral("goal ≤ %1 ms; whole run %2 CPU in %3; above the floors (%4 + 5fg): %5")
                         .arg(fast_cpu_goal_ms).arg(BenchReport::millis(double(f.cpu_ns))).arg(BenchReport::seconds(f.wall_ns))
                         .arg(QString::fromLatin1(floor_ids[i]), above),
                     BenchReport::ratio(per_box_ms, fast_cpu_goal_ms)});
    }
    // A second pass keeps the floor rows together below the fast rows, although they were measured
    // in turn.
    for (std::size_t i = 0; i < std::size(fast_counts); ++i) {
        const int n = fast_counts[i];
        const exchangefloor::Run& r = floor[i];
        summary.add({QString::fromLatin1(floor_ids[i]),
                     QStringLiteral("floor: the same %1 exchanges without kest-flash, %2 at once (a plain loop, a thread a box): CPU per box")
                         .arg(exchanges.size()).arg(boxes_text(n)),
                     r.ok ? BenchReport::millis(r.cpu_ns / n) : failed(r.error),
                     QStringLiteral("whole run %1 CPU in %2").arg(BenchReport::millis(r.cpu_ns), BenchReport::seconds(r.wall_ns)),
                     QString()});
    }
    // Sorted for the range shown below, where front and back are the least and greatest; median
    // worked on its own copy.
    std::sort(bare_qt_ns.begin(), bare_qt_ns.end());
    summary.add({"5fg", QStringLiteral("floor: a bare Qt program's start and end (makes a QCoreApplication, returns): CPU"),
                 bare_qt_ok ? QStringLiteral("%1 (median of %2)").arg(BenchReport::millis(bare_qt)).arg(bare_qt_ns.size())
                            : failed("the bare Qt program did not run"),
                 bare_qt_ok ? QStringLiteral("%1 to %2").arg(BenchReport::millis(bare_qt_ns.front()), BenchReport::millis(bare_qt_ns.back()))
                            : QString(),
                 QString()});

    // An idle station: --watch on a named port that never appears.
    {
        // Announced because this step prints nothing else for over a minute.
        progress("station: an idle watch, 60 s");
        QTemporaryDir idle_dir;
        QProcess idle;
        idle.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        idle.start(QStringLiteral(KEST_FLASH_PATH),
                   {QStringLiteral("--watch"), QStringLiteral("--port"), idle_dir.filePath(QStringLiteral("absent"))});
        // The watch must still be running after the lead time; one that has already ended is a
        // failure. The wait also keeps start-up work out of the readings that follow.
        bool idle_ok = idle_dir.isValid() && idle.waitForStarted() && !idle.waitForFinished(idle_lead_ms);
        const qint64 pid = idle.processId();
        const qint64 cpu0 = procstats::process_cpu_ns_of(pid), switches0 = context_switches_of(pid);
        const qint64 t0 = procstats::monotonic_ns();
        // This wait is the measurement period itself. It returns true, and so fails the run, if
        // the watch ends early.
        idle_ok = idle_ok && !idle.waitForFinished(idle_seconds * 1000);
        const qint64 cpu1 = procstats::process_cpu_ns_of(pid), switches1 = context_switches_of(pid);
        const double wall = double(procstats::monotonic_ns() - t0);
        // Only a running process is signalled, so the pid is known to belong to it still.
        if (idle.state() == QProcess::Running)
            ::kill(pid_t(pid), SIGINT);
        // The wait stands first in the expression so that it is carried out even when idle_ok is
        // already false.
        idle_ok = idle.waitForFinished(5000) && idle_ok && cpu0 >= 0 && cpu1 >= 0 && switches0 >= 0 && switches1 >= 0;
        ok = ok && idle_ok;
        const double cpu = double(cpu1 - cpu0);
        // Wake-ups are the switches per second of wall time: 120 over 60 s gives 2.0.
        summary.add({"5g", QStringLiteral("idle --watch (one named port, absent) over %1 s: CPU, and wake-ups per second").arg(idle_seconds),
                     idle_ok ? QStringLiteral("%1 of a core, %2 wake-ups/s (goal %3)")
                                   .arg(percent_fine(cpu, wall))
                                   .arg(double(switches1 - switches0) * 1e9 / wall, 0, 'f', 1)
                                   .arg(100 * cpu / wall < idle_goal_percent ? "met" : "not met")
                             : failed("the idle watch did not run"),
                     QStringLiteral("goal < %1 % of a core").arg(idle_goal_percent), ""});
    }

    // Station mode: boxes plugged in one after another, each as a link the
    // watch sees appear, as /dev/serial/by-id names appear.
    QTemporaryDir dir;
    // The slot names are passed before anything exists under them; each appears later, when tick
    // links it to a box.
    QStringList args{QStringLiteral("--watch")};
    for (int i = 0; i < watch_boxes; ++i)
        args << QStringLiteral("--port") << dir.filePath(QStringLiteral("slot%1").arg(i));
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(KEST_FLASH_PATH), args);
    Flash w;
    // Without the directory or the process there is nothing to watch, so the part ends here and
    // the rows below are not added.
    if (!dir.isValid() || !p.waitForStarted())
        return false;
    Boxes boxes;
    // Indexed by slot, like done and first_frame; -1 means that it has not happened yet.
    std::vector<qint64> plugged(watch_boxes, -1);
    std::vector<qint64> done(watch_boxes, -1);
    // Set on each box's thread as the first frame reaches it.
    std::vector<std::atomic<qint64>> first_frame(watch_boxes);
    // Atomics cannot be copied, so the vector cannot be filled with -1 when it is constructed.
    for (auto& t : first_frame)
        t.store(-1);
    qint64 all_done_at = -1;
    const qint64 start = procstats::monotonic_ns();
    // Called by follow about every 50 ms on this thread: it plugs in the boxes that are due, notes
    // which have restarted and, when all have, asks the watch to end. The times in done are
    // therefore as coarse as the sampling.
    const auto tick = [&] {
        const qint64 now = procstats::monotonic_ns();
        // The first box is due at once. After 12,000 ms the division gives 2, so three boxes are
        // due, and the total is capped at watch_boxes.
        const int due = std::min<int>(watch_boxes, int((now - start) / 1000000 / plug_interval_ms) + 1);
        // A loop rather than a single step, so a late sample catches up on every box that has
        // become due.
        while (int(boxes.size()) < due) {
            const int i = int(boxes.size());
            boxes.push_back(std::make_unique<boxsim::PtyBox>(box_config()));
            std::atomic<qint64>* first = &first_frame[size_t(i)];
            // Set before the box starts, so that the first frame cannot slip past it.
            boxes.back()->set_frame_observer([first](const boxsim::Frame&) {
                qint64 none = -1;
                // The exchange succeeds only while the value is still -1, so later frames leave
                // the first time in place.
                first->compare_exchange_strong(none, procstats::monotonic_ns());
            });
            // The link is made after the box has started, so the watch cannot find a name with no
            // box behind it.
            if (!boxes.back()->start() || !QFile::link(boxes.back()->device(), dir.filePath(QStringLiteral("slot%1").arg(i))))
                return;
            // Taken once the link exists, since that is the moment the watch can see the port.
            plugged[size_t(i)] = procstats::monotonic_ns();
        }
        bool all_done = int(boxes.size()) == watch_boxes;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // Stored once per box, so later samples do not move its time.
            if (done[i] < 0 && boxes[i]->started())
                done[i] = procstats::monotonic_ns();
            all_done = all_done && done[i] >= 0;
        }
        // Fixed at the first sample that finds every box restarted; the delay before the SIGINT
        // counts from here.
        if (all_done && all_done_at < 0)
            all_done_at = procstats::monotonic_ns();
        // Ctrl-C once every update has ended: an idle watch ends with 0.
        if (all_done_at >= 0 && procstats::monotonic_ns() - all_done_at > outcome_ns
            && p.state() == QProcess::Running)
            ::kill(pid_t(p.processId()), SIGINT);
    };
    follow(p, w, tick);
    w.wall_ns = double(procstats::monotonic_ns() - start);
    bool watch_ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!watch_ok)
        summary.note(QStringLiteral("5d: kest-flash --watch ended with %1").arg(p.exitCode()));
    double sum_ns = 0;
    for (int i = 0; i < watch_boxes; ++i) {
        watch_ok = watch_ok && done[size_t(i)] >= 0;
        // Each box is timed from its own plug-in, so the staggered start does not lengthen the
        // mean.
        sum_ns += double(done[size_t(i)] - plugged[size_t(i)]);
    }
    ok = ok && watch_ok;
    double first_sum_ns = 0;
    for (int i = 0; i < watch_boxes; ++i)
        first_sum_ns += double(first_frame[size_t(i)].load() - plugged[size_t(i)]);
    // A mean of 1,020 ms less the 1,000 ms settle time leaves 20 ms, which meets the goal of 50
    // ms.
    const double first_mean_ms = first_sum_ns / watch_boxes / 1e6;
    summary.add({"5d''", QStringLiteral("--watch: port appearing to the box's first frame, mean of %1").arg(watch_boxes),
                 watch_ok ? QStringLiteral("%1 ms = settle %2 ms + %3 ms (goal %4)")
                                .arg(first_mean_ms, 0, 'f', 1).arg(settle_ms, 0, 'f', 0)
                                .arg(first_mean_ms - settle_ms, 0, 'f', 1)
                                .arg(first_mean_ms - settle_ms <= first_frame_goal_ms ? "met" : "not met")
                          : failed("not every box was updated"),
                 QStringLiteral("goal ≤ settle + %1 ms").arg(first_frame_goal_ms), ""});
    const double mean_ns = sum_ns / watch_boxes;
    // The watch run also includes the settle time, so it is added to the single-box run for a like
    // comparison: 26 s to restart becomes a reference of 27 s.
    const double reference_ns = one.restarted_ns + settle_ms * 1e6;
    summary.add({"5d", QStringLiteral("--watch, %1 boxes plugged %2 s apart: plug-in to restart, mean")
                           .arg(watch_boxes).arg(plug_interval_ms / 1000),
                 BenchReport::seconds(mean_ns),
                 QStringLiteral("1 box, start to restart, + 1 s settle: %1").arg(BenchReport::seconds(reference_ns)),
                 BenchReport::ratio(mean_ns, reference_ns)});
    // The CPU here is the last sample follow took, not getrusage's total as in the runs above.
    summary.add({"5d'", QStringLiteral("CPU and peak memory of kest-flash --watch over %1").arg(BenchReport::seconds(w.wall_ns)),
                 BenchReport::percent_of_core(double(w.cpu_ns), w.wall_ns) + QStringLiteral(", ")
                     + BenchReport::kib(w.peak_kib),
                 QString(), QString()});
    // A shift on the station (kest-soak --station): its memory and
    // descriptors after the first plug-ins and at the end.
    const stationsoak::Figures shift = stationsoak::run(QStringLiteral(KEST_FLASH_PATH), shift_plug_ins, 1, false);
    summary.add({"5e", QStringLiteral("--watch over a shift of %1 plug-ins: memory and descriptors after %2 → at the end")
                           .arg(shift.plug_ins).arg(stationsoak::sample_after),
                 QStringLiteral("%1, %2 fds → %3, %4 fds")
                     .arg(BenchReport::kib(shift.rss_kib_at_50)).arg(shift.fds_at_50)
                     .arg(BenchReport::kib(shift.rss_kib_at_end)).arg(shift.fds_at_end),
                 QStringLiteral("at most +%1, +0 fds").arg(BenchReport::kib(stationsoak::rss_growth_limit_kib)), QString()});
    // Each broken rule gets its own note, and a single one is enough to fail the part.
    for (const QString& why : shift.breaks)
        summary.note(QStringLiteral("5e: %1").arg(why));
    ok = ok && shift.breaks.isEmpty();
    return ok;
}

} // namespace benchparts
