/*
 * Runs the real kest-flash program as a child process against emulated boxes and samples its CPU
 * time and memory until it ends. It first updates 1, 4 and 8 boxes at once, then runs --watch
 * while boxes are plugged in one at a time, and last a long shift through stationsoak. The
 * single-box run comes first because the later rows are compared with it. Success is judged by the
 * boxes as well as by the exit status.
 */
#include "benchparts.h"

#include "benchreport.h"
#include "procstats.h"
#include "ptybox.h"
#include "stationsoak.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/types.h>

namespace benchparts {

namespace {

constexpr int sample_ms = 50;          // how often kest-flash's CPU and memory are read
// With one box at 27.0 s, eight may take up to 29.7 s.
constexpr double goal_ratio = 1.10;    // 8 boxes at once against one alone
constexpr int watch_boxes = 4;
constexpr int plug_interval_ms = 5000; // between one box plugged in and the next
constexpr double settle_ms = 1000;     // kest-flash's settle time for a fresh port
constexpr qint64 outcome_ns = 500000000; // after the last restart, for kest-flash to take the outcome
constexpr int shift_plug_ins = 100;      // as the CI's station soak

// The outcome of one kest-flash process, used for the runs at once and for the watch. A CPU or
// memory figure of -1 means that no sample succeeded, and prints as n/a.
struct Flash
{
    bool ok = false;
    double wall_ns = 0;
    double restarted_ns = 0; // start to the last box's restart command
    qint64 cpu_ns = -1;
    qint64 peak_kib = -1;
};

using Boxes = std::vector<std::unique_ptr<boxsim::PtyBox>>;

// All or nothing: if one box cannot start, those already running are destroyed and the result is
// empty.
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
    // Taken while the process runs, because QProcess gives 0 once it has ended.
    const qint64 pid = p.processId();
    // The wait is also the sampling interval. It returns false on a time-out but also when the
    // process is no longer running, which is why the state is tested next.
    while (!p.waitForFinished(sample_ms)) {
        if (p.state() == QProcess::NotRunning)
            break;
        const qint64 cpu = procstats::process_cpu_ns_of(pid);
        const qint64 peak = procstats::peak_rss_kib_of(pid);
        // The process can end between the wait and the reading. A negative reading then leaves the
        // previous one standing, so the last good sample becomes the result.
        f.cpu_ns = cpu >= 0 ? cpu : f.cpu_ns;
        f.peak_kib = peak >= 0 ? peak : f.peak_kib;
        tick();
    }
}

// Updates n fresh boxes with a single kest-flash and waits for it to end. Every early return
// leaves ok false, so the caller need not tell the causes apart.
Flash flash_at_once(int n)
{
    Flash f;
    const Boxes boxes = serve(n);
    if (boxes.empty())
        return f;
    QStringList args;
    for (const auto& box : boxes)
        args << QStringLiteral("--port") << box->device();
    QProcess p;
    // Passes the child's error messages on to the benchmark's stderr; its standard output stays
    // out of the tables.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Taken before the launch, so the start-up of kest-flash is part of the wall time.
    const qint64 start = procstats::monotonic_ns();
    p.start(QStringLiteral(KEST_FLASH_PATH), args);
    if (!p.waitForStarted())
        return f;
    // Records the first sample at which every box has been restarted and keeps that value
    // afterwards. It can be late by about one sampling interval.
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
    // The exit code means something only after a normal exit. Even a 0 is not enough: each box
    // must also have received its restart command, which the loop below checks.
    f.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    for (const auto& box : boxes)
        f.ok = f.ok && box->started();
    return f;
}

} // namespace

bool station(const Floors& floors, BenchReport& summary)
{
    bool ok = true;
    Flash one;
    // The 1 has to stay first, since it fills the reference `one`. The row names below also depend
    // on these values: 4 is 5b and anything else 5c.
    const int counts[] = {1, 4, 8};
    for (const int n : counts) {
        const Flash f = flash_at_once(n);
        // A failed run keeps its rows and gets a note, and the remaining counts are still
        // measured.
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
        // Missing the goal is only noted; it does not make the part fail.
        if (n == 8 && f.wall_ns > goal_ratio * one.wall_ns)
            summary.note(QStringLiteral("5c misses its goal of %1 × one box's time").arg(goal_ratio));
    }

    // Station mode: boxes plugged in one after another, each as a link the
    // watch sees appear, as /dev/serial/by-id names appear.
    QTemporaryDir dir;
    // The watch is given slot names that do not exist yet. Creating a link under such a name later
    // is what plugs the box in.
    QStringList args{QStringLiteral("--watch")};
    for (int i = 0; i < watch_boxes; ++i)
        args << QStringLiteral("--port") << dir.filePath(QStringLiteral("slot%1").arg(i));
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(KEST_FLASH_PATH), args);
    Flash w;
    if (!dir.isValid() || !p.waitForStarted())
        return false;
    Boxes boxes;
    // Both lists hold monotonic times by slot, with -1 for not yet.
    std::vector<qint64> plugged(watch_boxes, -1);
    std::vector<qint64> done(watch_boxes, -1);
    qint64 all_done_at = -1;
    // Taken once kest-flash is running, so the plug-in schedule does not depend on how long its
    // launch took.
    const qint64 start = procstats::monotonic_ns();
    const auto tick = [&] {
        const qint64 now = procstats::monotonic_ns();
        // One box is due at once and another after each interval: 12,000 ms / 5000 gives 2, plus 1
        // makes 3. The total is capped at watch_boxes.
        const int due = std::min<int>(watch_boxes, int((now - start) / 1000000 / plug_interval_ms) + 1);
        while (int(boxes.size()) < due) {
            const int i = int(boxes.size());
            boxes.push_back(std::make_unique<boxsim::PtyBox>(box_config()));
            // The box has to be started before the link is made, because the link points at its
            // pseudo-terminal.
            if (!boxes.back()->start() || !QFile::link(boxes.back()->device(), dir.filePath(QStringLiteral("slot%1").arg(i))))
                return;
            plugged[size_t(i)] = procstats::monotonic_ns();
        }
        // Stays false until the last box is plugged in; otherwise the watch would be stopped as
        // soon as the first box had finished.
        bool all_done = int(boxes.size()) == watch_boxes;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // Only the first sight of the restart is kept, to within one sample.
            if (done[i] < 0 && boxes[i]->started())
                done[i] = procstats::monotonic_ns();
            all_done = all_done && done[i] >= 0;
        }
        if (all_done && all_done_at < 0)
            all_done_at = procstats::monotonic_ns();
        // Ctrl-C once every update has ended: an idle watch ends with 0.
        if (all_done_at >= 0 && procstats::monotonic_ns() - all_done_at > outcome_ns
            && p.state() == QProcess::Running)
            ::kill(pid_t(p.processId()), SIGINT);
    };
    // Returns when kest-flash has ended, which in a normal run happens because tick interrupts it.
    // The plugging in is also done from here, on this thread.
    follow(p, w, tick);
    w.wall_ns = double(procstats::monotonic_ns() - start);
    bool watch_ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!watch_ok)
        summary.note(QStringLiteral("5d: kest-flash --watch ended with %1").arg(p.exitCode()));
    double sum_ns = 0;
    for (int i = 0; i < watch_boxes; ++i) {
        watch_ok = watch_ok && done[size_t(i)] >= 0;
        sum_ns += double(done[size_t(i)] - plugged[size_t(i)]);
    }
    ok = ok && watch_ok;
    const double mean_ns = sum_ns / watch_boxes;
    // Ends at the restart command rather than at the exit of kest-flash, as the plug-in figure
    // does: 25.0 s to the restart plus 1000 ms of settling gives 26.0 s.
    const double reference_ns = one.restarted_ns + settle_ms * 1e6;
    summary.add({"5d", QStringLiteral("--watch, %1 boxes plugged %2 s apart: plug-in to restart, mean")
                           .arg(watch_boxes).arg(plug_interval_ms / 1000),
                 BenchReport::seconds(mean_ns),
                 QStringLiteral("1 box, start to restart, + 1 s settle: %1").arg(BenchReport::seconds(reference_ns)),
                 BenchReport::ratio(mean_ns, reference_ns)});
    // The share of a core covers the whole watch, including the time spent waiting for the next
    // box.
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
    // Each limit that the shift broke becomes a note, and a single one is enough to fail the part.
    for (const QString& why : shift.breaks)
        summary.note(QStringLiteral("5e: %1").arg(why));
    ok = ok && shift.breaks.isEmpty();
    return ok;
}

} // namespace benchparts
