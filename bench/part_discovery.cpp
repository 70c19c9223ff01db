/*
 * Times how long the update worker searches when ports stay silent, first with silent boxes alone
 * and then with a working box behind them. The emulated boxes are started once and shared by both
 * loops, and each row takes the first n - 1 or n of them. A run that does not end as expected is
 * left out of the median and makes the whole part return false.
 */
#include "benchparts.h"

#include "benchreport.h"
#include "boxlink.h"
#include "linkbench.h"
#include "ptybox.h"
#include "updateplan.h"

#include <vector>

using std::chrono::milliseconds;
using updateplan::Step;

namespace benchparts {

namespace {

// Kept in ascending order, because the note's cost per port is taken from the last count.
constexpr int silent_port_counts[] = {1, 4, 16};
constexpr int discovery_runs = 3;                // median reported

// The port opens normally but the probe gets no answer, so the worker has to wait out its
// time-out.
boxsim::Config silent_box()
{
    boxsim::Fault silent;
    silent.command = boxlink::cmd_test; // the probe is the test command's frame
    silent.kind = boxsim::Fault::Kind::Silent;
    boxsim::Config config;
    config.faults.push_back(silent);
    return config;
}

} // namespace

// 2. Discovery over silent ports, and with the box on the last port.
bool discovery(BenchReport& summary)
{
    progress("discovery over silent pseudo-terminals");
    bool ok = true;
    const int most = *std::max_element(std::begin(silent_port_counts), std::end(silent_port_counts));
    // These own the pseudo-terminals behind silent_ports and must live until the last run is over.
    std::vector<std::unique_ptr<boxsim::PtyBox>> silent;
    QStringList silent_ports;
    for (int i = 0; i < most; ++i) {
        silent.push_back(started_box(silent_box(), &ok));
        silent_ports << silent.back()->device();
    }
    std::unique_ptr<boxsim::PtyBox> good = started_box({}, &ok);
    if (!ok) {
        summary.add({"2", "discovery", failed("no pseudo-terminal"), "", ""});
        return false;
    }

    const double probe_ns = ns_of(boxlink::probe_timeout);
    char id = 'a';
    // Stays -1, printed as n/a, if no silent run succeeds.
    double per_port_over_ns = -1;
    for (int n : silent_port_counts) {
        std::vector<double> times;
        for (int r = 0; r < discovery_runs; ++r) {
            const linkbench::Run run = linkbench::run_worker(silent_ports.mid(0, n), linkbench::Until::End);
            // Over silent ports a correct run ends with the value 0, never announces the boot step
            // and breaks no event rule. A run without a final event gives -1 and is rejected as
            // well. The 0 passed to broken says that the block count is not known.
            if (run.result() != 0 || run.first(event_of(Step::boot)) >= 0 || !run.broken(0).isEmpty()) {
                ok = false;
                continue;
            }
            times.push_back(double(run.first(updateplan::final_event())));
        }
        const double t = median(times);
        // What remains after the probe time-outs, shared among the ports: with a 100 ms probe,
        // 1760 ms over 16 ports leaves 160 ms, or 10 ms each.
        if (t >= 0)
            per_port_over_ns = (t - n * probe_ns) / n; // the last, most silent ports, wins
        summary.add({QStringLiteral("2%1").arg(id++),
                     QStringLiteral("discovery over %1 silent port%2, to (\"ans\", 0)").arg(n).arg(n > 1 ? "s" : ""),
                     t < 0 ? failed("a box was found") : BenchReport::millis(t),
                     BenchReport::millis(n * probe_ns), BenchReport::ratio(t, n * probe_ns)});
    }
    for (int n : silent_port_counts) {
        std::vector<double> times;
        // For n = 1 the silent part is empty and the working box is the only port.
        const QStringList ports = silent_ports.mid(0, n - 1) << good->device();
        for (int r = 0; r < discovery_runs; ++r) {
            const linkbench::Run run = linkbench::run_worker(ports, linkbench::Until::Discovery);
            const qint64 boot = run.first(event_of(Step::boot));
            if (boot < 0) {
                ok = false;
                continue;
            }
            times.push_back(double(boot));
        }
        const double t = median(times);
        // Only the silent ports count towards the floor. For n = 1 it is 0, so the ratio becomes a
        // dash and the cell names the round trip instead.
        const double floor = (n - 1) * probe_ns;
        summary.add({QStringLiteral("2%1").arg(id++),
                     QStringLiteral("good port last of %1, to (\"boot\", 4)").arg(n),
                     t < 0 ? failed("box not found") : BenchReport::millis(t),
                     n == 1 ? QStringLiteral("probe round trip") : BenchReport::millis(floor),
                     BenchReport::ratio(t, floor)});
    }
    // The last argument names the row of the largest count: three counts give 'a' + 2, so 2c.
    summary.note(QStringLiteral("2: median of %1 runs each; the worker is stopped once it announces the boot "
                                "step. A silent port costs its 100 ms read plus %2 to open, set up, probe and "
                                "close it (from 2%3).")
                     .arg(discovery_runs)
                     .arg(BenchReport::millis(per_port_over_ns))
                     .arg(QChar('a' + int(std::size(silent_port_counts)) - 1)));
    return ok;
}

} // namespace benchparts
