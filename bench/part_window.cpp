#include "benchparts.h"

#include "benchreport.h"
#include "eventrules.h"
#include "ptybox.h"
#include "testbox.h"
#include "updateplan.h"
#include "windowbench.h"

#include <sched.h>

#include <vector>

using std::chrono::milliseconds;
using updateplan::Step;

namespace benchparts {

namespace {

constexpr int startup_pairs = 21;                // the window and the bare window, one after the other
constexpr int diagnosis_runs = 5;                // 4j, median reported
constexpr int startup_limit_ms = 30000;
constexpr int window_update_limit_ms = 120000;
constexpr double startup_goal_ms = 100;         // window mapped after process start
constexpr qint64 startup_goal_kib = 45 * 1024;  // resident 1.5 s after mapping
constexpr double one_core_goal = 1.02;           // update on one core against its floor
constexpr double startup_goal_vs_bare = 1.2;     // mapped, against the bare window
constexpr double memory_goal_vs_bare = 1.3;      // resident memory, against the bare window

// Runs the calling thread, and the threads and processes it starts, on one
// core while it lives (Linux).
class OneCore
{
public:
    OneCore()
    {
        // The old mask has to be read before it is replaced, and the new one is set only if that
        // worked. So pinned is true only when there is a mask to put back and the thread really
        // runs on core 0; it stays false where core 0 is not allowed to this process.
        pinned = sched_getaffinity(0, sizeof(saved), &saved) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        pinned = pinned && sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~OneCore()
    {
        if (pinned)
            sched_setaffinity(0, sizeof(saved), &saved);
    }
    // A copy would restore the mask a second time, perhaps while another object still relies on
    // the single core.
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;
    bool ok() const { return pinned; }

private:
    cpu_set_t saved;
    bool pinned = false;
};

// Difference of one field between two samples of the window probe.
double sample_delta(const windowbench::Probe& p, const QString& from, const QString& to, const char* field)
{
    // Samples are stored under "name.field": from "write" to "check" with field "gui" this is the
    // span from "write.gui" to "check.gui".
    return double(p.span(from + '.' + field, to + '.' + field));
}

// Why a window probe's update does not count: the probe's error, a failed
// update, or the rules its progress events break, as every run is judged.
// Empty when it counts.
QString update_fault(const windowbench::Probe& p, int blocks)
{
    // The probe's own error comes first, since it explains more than the values that are missing
    // or wrong because of it.
    if (!p.error.isEmpty())
        return p.error;
    if (p.num("result") != updateplan::success_value)
        return QStringLiteral("final value %1").arg(p.num("result"));
    eventrules::Events events;
    // The child sends its events as one text, "name value" pairs joined by ", ". The cut is made
    // at the last blank, so a name may hold blanks itself: "a b 42" becomes "a b" and 42.
    for (const QString& item : p.values.value("events").split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        const int space = item.lastIndexOf(QLatin1Char(' '));
        events.append({item.left(space), item.mid(space + 1).toInt()});
    }
    return eventrules::broken_rules(events, blocks).join(QStringLiteral("; "));
}

// What the start-ups of one kind gave, a value per run (ns, KiB).
struct Startup
{
    std::vector<double> to_main, to_app, to_fonts, to_window, map, map_cpu, to_paint, to_frame, rss_settled,
        files_settled, dpr_percent;

    void add(const windowbench::Probe& p)
    {
        to_main.push_back(double(p.span("spawned", "main")));
        to_app.push_back(double(p.span("spawned", "app")));
        to_fonts.push_back(double(p.span("spawned", "fonts")));
        to_window.push_back(double(p.span("spawned", "window")));
        to_paint.push_back(double(p.span("spawned", "paint")));
        to_frame.push_back(double(p.span("spawned", "frame")));
        map.push_back(double(p.span("spawned", "mapped")));
        map_cpu.push_back(double(p.num("mapped_cpu")));
        rss_settled.push_back(double(p.num("rss_settled_kib")));
        files_settled.push_back(double(p.num("file_settled_kib")));
        dpr_percent.push_back(double(p.num("dpr_percent")));
    }
};

// The window's figure over the bare window's, pair by pair.
struct Pairs
{
    std::vector<double> map, cpu, rss;

    // The last run of each kind is the pair's.
    void add(const Startup& window, const Startup& bare)
    {
        map.push_back(window.map.back() / bare.map.back());
        cpu.push_back(window.map_cpu.back() / bare.map_cpu.back());
        rss.push_back(window.rss_settled.back() / bare.rss_settled.back());
    }
};

// "30.4 ms [29.8–31.2]": the median and the quartiles.
QString spread_ms(const std::vector<double>& v)
{
    return QStringLiteral("%1 [%2–%3]")
        .arg(BenchReport::millis(median(v)), QString::number(quantile(v, 0.25) / ns_per_ms, 'f', 1),
             QString::number(quantile(v, 0.75) / ns_per_ms, 'f', 1));
}

QString spread_ratio(const std::vector<double>& v)
{
    return QStringLiteral("%1 [%2–%3]")
        .arg(median(v), 0, 'f', 2)
        .arg(quantile(v, 0.25), 0, 'f', 2)
        .arg(quantile(v, 0.75), 0, 'f', 2);
}

} // namespace

// 4. The window in a child process: start-up, memory, CPU, an update.
bool window(const Floors& floors, BenchReport& summary, QString* platform)
{
    if (!windowbench::display_available()) {
        progress("window: skipped, no display (run under xvfb-run, or use scripts/bench.sh)");
        summary.add({"4", "the window", QStringLiteral("skipped: no display"), "", ""});
        return true;
    }
    progress("window: start-up, the window and a bare Qt window in pairs, at 96 dpi and at 200 %");
    bool ok = true;
    // Qt's xcb platform sets up OpenGL (GLX) at start even for a window that
    // never uses it; under Xvfb that loads Mesa's software renderer. The
    // program turns that off unless the user's environment sets it; 4j shows
    // the cost.
    const QString glx = QStringLiteral("QT_XCB_GL_INTEGRATION=xcb_glx");
    // The window scales with the screen's dpi, which Xvfb gives as 100: the
    // runs tell Qt the dpi of a plain desktop, or of one at 200 %.
    const QString at_1x = QStringLiteral("QT_FONT_DPI=96");
    const QString at_2x = QStringLiteral("QT_FONT_DPI=192");
    Startup plain, bare, with_gl, twice, bare_twice;
    const auto add_run = [&](Startup& s, const QStringList& env, bool bare_window) {
        const windowbench::Probe p = windowbench::run_probe(QString(), startup_limit_ms, env, bare_window);
        if (!p.error.isEmpty() || p.num("mapped") < 0 || p.num("mapped_cpu") < 0) {
            std::fprintf(stderr, "bench: %s\n", p.error.isEmpty() ? "no MapNotify seen" : qPrintable(p.error));
            ok = false;
            return false;
        }
        s.add(p);
        if (!bare_window)
            *platform = p.values.value("platform");
        return true;
    };
    // On a shared machine the load changes from one second to the next: the
    // window and the bare window start in pairs, one right after the other,
    // which of them first changing from pair to pair, and each pair gives a
    // ratio of its own. A pair with a failed start gives none.
    Pairs at_96, at_200;
    for (int r = 0; r < startup_pairs; ++r) {
        const bool window_first = r % 2 == 0;
        const auto pair = [&](Pairs& pairs, Startup& s, Startup& b, const QString& dpi) {
            const bool a = add_run(window_first ? s : b, {dpi}, !window_first);
            const bool c = a && add_run(window_first ? b : s, {dpi}, window_first);
            if (c)
                pairs.add(s, b);
        };
        pair(at_96, plain, bare, at_1x);
        pair(at_200, twice, bare_twice, at_2x);
        if (r < diagnosis_runs)
            add_run(with_gl, {at_1x, glx}, false);
    }
    // goal_ms: 0 for a row without a goal of its own.
    const auto mapped_row = [&](const char* id, const QString& what, const Startup& s, double goal_ms = 0) {
        QString detail = QStringLiteral("CPU to the mapping %1; resident memory 1.5 s after mapping %2")
                             .arg(spread_ms(s.map_cpu), BenchReport::kib(qint64(median(s.rss_settled))));
        if (goal_ms > 0)
            detail = QStringLiteral("goal %1; ").arg(BenchReport::millis(goal_ms * ns_per_ms)) + detail;
        summary.add({id, what, s.map.empty() ? failed("no MapNotify seen") : spread_ms(s.map), detail,
                     goal_ms > 0 && !s.map.empty() ? BenchReport::ratio(median(s.map), goal_ms * ns_per_ms) : QString()});
    };
    mapped_row("4a", QStringLiteral("process start to the window mapped (X MapNotify), 96 dpi, %1 pairs").arg(startup_pairs),
               plain, startup_goal_ms);
    summary.add({"4b", QStringLiteral("resident memory 1.5 s after mapping, 96 dpi (median of %1)").arg(plain.rss_settled.size()),
                 plain.rss_settled.empty() ? failed("not read") : BenchReport::kib(qint64(median(plain.rss_settled))),
                 QStringLiteral("goal %1; mapped files %2")
                     .arg(BenchReport::kib(startup_goal_kib),
                          BenchReport::kib(plain.files_settled.empty() ? -1 : qint64(median(plain.files_settled)))),
                 plain.rss_settled.empty() ? QString() : BenchReport::ratio(median(plain.rss_settled), double(startup_goal_kib))});
    mapped_row("4k", QStringLiteral("reference: 4a for a bare Qt window of the same size and flags, in the same pairs"), bare);
    mapped_row("4l", QStringLiteral("4a on a desktop at 200 % (192 dpi, window scaled by %1 %)").arg(median(twice.dpr_percent)),
               twice);
    mapped_row("4l'", QStringLiteral("reference: 4l for the bare window, in the same pairs"), bare_twice);
    // Start-up against the bare window: the ratios of the pairs.
    const auto against_bare = [&](const char* id, const char* where, const Pairs& pairs) {
        if (pairs.map.empty())
            return;
        const double map_ratio = median(pairs.map);
        const double rss_ratio = median(pairs.rss);
        summary.add({id, QStringLiteral("%1: mapped against the bare window, median [quartiles] of %2 pairs' ratios "
                                        "(goal 1.2)").arg(where).arg(pairs.map.size()),
                     QStringLiteral("%1 (%2)").arg(spread_ratio(pairs.map), map_ratio <= startup_goal_vs_bare ? "met" : "not met"),
                     QStringLiteral("CPU to the mapping %1; resident memory %2 (goal 1.3: %3)")
                         .arg(spread_ratio(pairs.cpu), spread_ratio(pairs.rss),
                              rss_ratio <= memory_goal_vs_bare ? "met" : "not met"),
                     BenchReport::ratio(map_ratio, 1)});
    };
    against_bare("4m", "96 dpi", at_96);
    against_bare("4n", "200 %", at_200);
    if (!plain.to_paint.empty()) {
        summary.note(QStringLiteral("4a: medians from the parent's spawn: main() entered %1, QApplication built %2, "
                                    "font database read %3, MainWindow built %4, first paint %5, first frame "
                                    "flushed %6; platform \"%7\".")
                         .arg(BenchReport::millis(median(plain.to_main)), BenchReport::millis(median(plain.to_app)),
                              BenchReport::millis(median(plain.to_fonts)), BenchReport::millis(median(plain.to_window)),
                              BenchReport::millis(median(plain.to_paint)), BenchReport::millis(median(plain.to_frame)),
                              *platform));
    }
    summary.note(QStringLiteral("4a–4n: each figure is the median [first–third quartile] over the runs; the window "
                                "and the bare window start in pairs, one right after the other, each first in every "
                                "other pair, cold or warm alike (the same files, read by the runs before). CPU to "
                                "the mapping is the child's user + system time, all its threads, from its fork "
                                "to the MapNotify."));

    progress("window: a complete update (start page, progress page, result dialog)");
    bool box_ok = true;
    std::unique_ptr<boxsim::PtyBox> box = started_box(testbox::config(), &box_ok);
    const windowbench::Probe p = box_ok ? windowbench::run_probe(box->device(), window_update_limit_ms, {at_1x})
                                        : windowbench::Probe{QStringLiteral("no pseudo-terminal"), {}};
    const QString fault = update_fault(p, floors.blocks);
    if (!fault.isEmpty()) {
        summary.add({"4", "the window during an update", failed(fault), "", ""});
        return false;
    }
    summary.add({"4c", "resident memory after an update", BenchReport::kib(p.num("rss_update_kib")),
                 QStringLiteral("own %1, mapped files %2; peak %3")
                     .arg(BenchReport::kib(p.num("anon_update_kib")), BenchReport::kib(p.num("file_update_kib")),
                          BenchReport::kib(p.num("peak_rss_kib"))),
                 ""});

    // CPU per second of wall time between two samples of the probe.
    const auto cpu_row = [&](const char* id, const QString& what, const char* from, const char* to) {
        const double wall = sample_delta(p, from, to, "wall");
        const double gui = sample_delta(p, from, to, "gui");
        const double paints = sample_delta(p, from, to, "paints");
        const double x = sample_delta(p, from, to, "xserver");
        QString detail = QStringLiteral("GUI thread %1").arg(BenchReport::percent_of_core(gui, wall));
        if (x >= 0)
            detail += QStringLiteral(", X server %1").arg(BenchReport::percent_of_core(x, wall));
        if (paints > 0) {
            detail += QStringLiteral("; gauge %1 paints/s, %2 of GUI thread each")
                          .arg(paints * 1e9 / wall, 0, 'f', 0)
                          .arg(BenchReport::millis(gui / paints));
        }
        summary.add({id, what, BenchReport::percent_of_core(sample_delta(p, from, to, "cpu"), wall), detail, ""});
    };
    cpu_row("4d", QStringLiteral("CPU of the process on the start page (%1 idle)")
                      .arg(BenchReport::seconds(sample_delta(p, "idle0", "idle1", "wall"))),
            "idle0", "idle1");
    cpu_row("4e", QStringLiteral("CPU of the process on the progress page while the blocks are written"),
            "write", "check");
    const double update_wall = double(p.span("press.wall", "dialog.wall"));
    summary.add({"4f", "complete update in the window, Upgrade to result dialog", BenchReport::seconds(update_wall),
                 BenchReport::seconds(floors.update_ns), BenchReport::ratio(update_wall, floors.update_ns)});
    cpu_row("4g", QStringLiteral("the progress page shown without an update: cost of its continuous repainting"),
            "shown0", "shown1");

    progress("window: a complete update with the window and the box on one core");
    {
        OneCore core;
        std::unique_ptr<boxsim::PtyBox> one_box = started_box(testbox::config(), &box_ok);
        const windowbench::Probe one = core.ok() && box_ok
            ? windowbench::run_probe(one_box->device(), window_update_limit_ms, {at_1x})
            : windowbench::Probe{QStringLiteral("cannot run on one core"), {}};
        const QString one_fault = update_fault(one, floors.blocks);
        if (!one_fault.isEmpty()) {
            summary.add({"4h", "complete update in the window, all on one core", failed(one_fault), "", ""});
            ok = false;
        } else {
            const double wall = double(one.span("press.wall", "dialog.wall"));
            summary.add({"4h", QStringLiteral("complete update in the window, all on one core (goal %1 x floor)")
                                   .arg(one_core_goal, 0, 'f', 2),
                         BenchReport::seconds(wall), BenchReport::seconds(floors.update_ns),
                         BenchReport::ratio(wall, floors.update_ns)});
        }
    }
    summary.add({"4i", "diagnosis: the gauge's own drawing, off screen, per paint",
                 BenchReport::millis(double(p.num("gauge_render_ns"))), "", ""});

    if (!with_gl.map.empty() && !with_gl.rss_settled.empty()) {
        summary.add({"4j", QStringLiteral("diagnosis: 4a and 4b with %1 (median of %2)").arg(glx).arg(with_gl.map.size()),
                     BenchReport::millis(median(with_gl.map)),
                     QStringLiteral("resident memory 1.5 s after mapping %1")
                         .arg(BenchReport::kib(qint64(median(with_gl.rss_settled)))),
                     ""});
    }
    summary.note(QStringLiteral("4: the window runs in a child process (this program in its window-probe mode), "
                                "the emulated box in the parent. CPU is user + system time per second of wall "
                                "time, 100 % = one core: the whole process (GUI thread, update worker, X "
                                "connection), its GUI thread, and the X server (from /proc, 10 ms ticks). "
                                "4f and 4h include up to 20 ms of polling for the dialog. 4g and 4i take the gauge's "
                                "continuous repainting apart; 4j changes the environment and is not the default."));
    return ok;
}

} // namespace benchparts
