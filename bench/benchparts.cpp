#include "benchparts.h"

#include "benchreport.h"
#include "enginebench.h"
#include "linkbench.h"
#include "windowbench.h"

#include <linkframe.h>
#include <ptybox.h>

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

using std::chrono::milliseconds;

namespace benchparts {

namespace {

constexpr milliseconds identity_pause{1000};     // the info step's pause before its first attempt
constexpr milliseconds late_write_reply{40};     // inside the 70 ms read window
constexpr milliseconds fast_update_goal{3000};   // kest-flash --fast, built-in image, box answering at once
constexpr int silent_port_counts[] = {1, 4, 16};
constexpr int discovery_runs = 3;                // median reported
constexpr int empty_reads = 20;                  // mean reported
constexpr int startup_runs = 5;                  // median reported
constexpr int startup_limit_ms = 30000;
constexpr int window_update_limit_ms = 120000;
constexpr double ns_per_ms = 1e6;
constexpr double startup_goal_ms = 100;         // window mapped after process start
constexpr qint64 startup_goal_kib = 45 * 1024;  // resident 1.5 s after mapping
constexpr double one_core_goal = 1.02;           // update on one core against its floor

double ns_of(milliseconds m)
{
    return double(m.count()) * ns_per_ms;
}

// Runs the calling thread, and the threads and processes it starts, on one
// core while it lives (Linux).
class OneCore
{
public:
    OneCore()
    {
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
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;
    bool ok() const { return pinned; }

private:
    cpu_set_t saved;
    bool pinned = false;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString failed(const QString& why)
{
    return QStringLiteral("FAILED (%1)").arg(why);
}

void progress(const char* what)
{
    std::fprintf(stderr, "bench: %s\n", what);
}

boxsim::Config silent_box()
{
    boxsim::Fault silent;
    silent.command = boxlink::cmd_test; // the probe is the test command's frame
    silent.kind = boxsim::Fault::Kind::Silent;
    boxsim::Config config;
    config.faults.push_back(silent);
    return config;
}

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

std::unique_ptr<boxsim::PtyBox> started_box(const boxsim::Config& config, bool* ok)
{
    auto box = std::make_unique<boxsim::PtyBox>(config);
    if (!box->start()) {
        std::fprintf(stderr, "bench: no pseudo-terminal: %s\n", qPrintable(box->error()));
        *ok = false;
    }
    return box;
}

// One step of an update, between two of its progress events.
struct Phase
{
    const char* name;
    const char* from;
    const char* to;
    double floor_ns;
};

// Difference of one field between two samples of the window probe.
double sample_delta(const windowbench::Probe& p, const QString& from, const QString& to, const char* field)
{
    return double(p.span(from + '.' + field, to + '.' + field));
}

} // namespace

Floors protocol_floors(int blocks)
{
    Floors f;
    f.blocks = blocks;
    // boot's first test, info, erase, every block, check, ok
    const int reads = 1 + 1 + 1 + blocks + 1 + 1;
    f.update_ns = reads * ns_of(boxlink::link_timeout) + ns_of(identity_pause);
    return f;
}

// ---- 1. complete updates ---------------------------------------------------

bool update(const Floors& floors, BenchReport& summary, BenchReport& phases)
{
    const double read_ns = ns_of(boxlink::link_timeout);
    const Phase steps[] = {
        {"discovery: probe answered at once", "found", "boot", 0},
        {"boot step: reopen, first test read", "boot", "info", read_ns},
        {"identity: 1 s pause, info read", "info", "erase", ns_of(identity_pause) + read_ns},
        {"erase: first read", "erase", "write", read_ns},
        {"write: all blocks", "write", "check", floors.blocks * read_ns},
        {"check", "check", "ok", read_ns},
        {"ok", "ok", "ans", read_ns},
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
        if (run.result() != 100 || !box->check_confirmed() || !box->started()) {
            summary.add({c.id, c.what, failed(QStringLiteral("final value %1").arg(run.result())), "", ""});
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
            const QString figure = BenchReport::seconds(wall)
                + (goal_applies ? (wall <= ns_of(fast_update_goal) ? QStringLiteral(" (goal ≤ %1 s met)")
                                                                   : QStringLiteral(" (goal ≤ %1 s MISSED)"))
                                      .arg(fast_update_goal.count() / 1000)
                                : QString());
            fast_rows.append({c.id, QString::fromLatin1(c.what), figure, BenchReport::seconds(floors.update_ns),
                              BenchReport::ratio(wall, floors.update_ns)});
        }
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            const qint64 a = run.first(QString::fromLatin1(steps[i].from));
            const qint64 b = run.first(QString::fromLatin1(steps[i].to));
            measured[i].push_back(a < 0 || b < 0 ? -1 : double(b - a));
        }
        const qint64 w0 = run.first(QStringLiteral("write")), w1 = run.first(QStringLiteral("check"));
        measured[std::size(steps)].push_back(double(w1 - w0) / floors.blocks);
        measured[std::size(steps) + 1].push_back(wall);
    }
    progress("one read on the worker's port with nothing arriving");
    {
        bool ok = true;
        std::unique_ptr<boxsim::PtyBox> box = started_box({}, &ok);
        const double read = ok ? linkbench::empty_read_ns(box->device(), empty_reads) : -1;
        summary.add({"1c", QStringLiteral("one read with nothing arriving, worker's port (mean of %1)").arg(empty_reads),
                     read < 0 ? failed("port") : BenchReport::millis(read), BenchReport::millis(read_ns),
                     BenchReport::ratio(read, read_ns)});
        all_ok = all_ok && read >= 0;
    }
    for (const QStringList& r : fast_rows)
        summary.add(r);
    if (measured.back().size() != std::size(cases))
        return false;

    // Phase table: one column pair per case.
    const auto row = [&](const QString& name, const QString& events, double floor_ns,
                         const std::vector<double>& m, bool in_ms) {
        QStringList cells{name, events, in_ms ? BenchReport::millis(floor_ns) : BenchReport::seconds(floor_ns)};
        for (double v : m) {
            cells << (in_ms ? BenchReport::millis(v) : BenchReport::seconds(v))
                  << (floor_ns > 0 ? QStringLiteral("%1%2 ms").arg(v >= floor_ns ? "+" : "").arg((v - floor_ns) / ns_per_ms, 0, 'f', 1)
                                   : BenchReport::millis(v));
        }
        phases.add(cells);
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        row(QString::fromLatin1(steps[i].name),
            QStringLiteral("%1 → %2").arg(QString::fromLatin1(steps[i].from), QString::fromLatin1(steps[i].to)),
            steps[i].floor_ns, measured[i], true);
    }
    row(QStringLiteral("per block written"), QStringLiteral("(write → check) / %1").arg(floors.blocks), read_ns,
        measured[std::size(steps)], true);
    row(QStringLiteral("whole update"), QStringLiteral("start() → thread end"), floors.update_ns,
        measured.back(), false);
    summary.note(QStringLiteral("1: real QtSerialPort facility on a pseudo-terminal, the box emulator on the "
                                "other end; floor = 1 s + %1 reads of 70 ms (boot, info, erase, %2 writes, "
                                "check, ok); the probe's read ends as soon as 7 bytes are in. A real line adds "
                                "the transmission time of each frame (36 ms for a write at 38400 baud).")
                     .arg(5 + floors.blocks).arg(floors.blocks));
    summary.note(QStringLiteral("1d, 1e: kest-flash --fast: the same frames, each read ending as soon as the "
                                "reply's frame is complete; only the 1 s pause before the identity check "
                                "stays. Goal for 1d: at most %1 s, against the protocol floor above.")
                     .arg(fast_update_goal.count() / 1000));
    return all_ok;
}

// ---- 2. discovery -----------------------------------------------------------

bool discovery(BenchReport& summary)
{
    progress("discovery over silent pseudo-terminals");
    bool ok = true;
    const int most = *std::max_element(std::begin(silent_port_counts), std::end(silent_port_counts));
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
    double per_port_over_ns = -1;
    for (int n : silent_port_counts) {
        std::vector<double> times;
        for (int r = 0; r < discovery_runs; ++r) {
            const linkbench::Run run = linkbench::run_worker(silent_ports.mid(0, n), linkbench::Until::End);
            if (run.result() != 0 || run.first(QStringLiteral("boot")) >= 0) {
                ok = false;
                continue;
            }
            times.push_back(double(run.first(QStringLiteral("ans"))));
        }
        const double t = median(times);
        if (t >= 0)
            per_port_over_ns = (t - n * probe_ns) / n; // the last, most silent ports, wins
        summary.add({QStringLiteral("2%1").arg(id++),
                     QStringLiteral("discovery over %1 silent port%2, to (\"ans\", 0)").arg(n).arg(n > 1 ? "s" : ""),
                     t < 0 ? failed("a box was found") : BenchReport::millis(t),
                     BenchReport::millis(n * probe_ns), BenchReport::ratio(t, n * probe_ns)});
    }
    for (int n : silent_port_counts) {
        std::vector<double> times;
        const QStringList ports = silent_ports.mid(0, n - 1) << good->device();
        for (int r = 0; r < discovery_runs; ++r) {
            const linkbench::Run run = linkbench::run_worker(ports, linkbench::Until::Discovery);
            const qint64 boot = run.first(QStringLiteral("boot"));
            if (boot < 0) {
                ok = false;
                continue;
            }
            times.push_back(double(boot));
        }
        const double t = median(times);
        const double floor = (n - 1) * probe_ns;
        summary.add({QStringLiteral("2%1").arg(id++),
                     QStringLiteral("good port last of %1, to (\"boot\", 4)").arg(n),
                     t < 0 ? failed("box not found") : BenchReport::millis(t),
                     n == 1 ? QStringLiteral("probe round trip") : BenchReport::millis(floor),
                     BenchReport::ratio(t, floor)});
    }
    summary.note(QStringLiteral("2: median of %1 runs each; the worker is stopped once it announces the boot "
                                "step. A silent port costs its 100 ms read plus %2 to open, set up, probe and "
                                "close it (from 2%3).")
                     .arg(discovery_runs)
                     .arg(BenchReport::millis(per_port_over_ns))
                     .arg(QChar('a' + int(std::size(silent_port_counts)) - 1)));
    return ok;
}

// ---- 3. engine --------------------------------------------------------------

bool engine(const QByteArray& raw_image, const Floors& floors, BenchReport& summary)
{
    progress("engine cost per block (CPU time)");
    const enginebench::Figures f = enginebench::measure(raw_image);
    if (f.blocks == 0 || !f.replies_ok) {
        summary.add({"3", "engine work per block", failed("image or replies unusable"), "", ""});
        return false;
    }
    const double block_ns = ns_of(boxlink::link_timeout);
    const auto per_block = [&](const char* id, const QString& what, double ns) {
        summary.add({id, what, BenchReport::nanos(ns), QStringLiteral("70 ms per block"),
                     BenchReport::ratio(ns, block_ns)});
    };
    per_block("3a", QStringLiteral("build and stuff one write frame"), f.frame_out.cpu_ns);
    per_block("3b", QStringLiteral("unstuff and accept one write reply"), f.reply_in.cpu_ns);
    per_block("3c", QStringLiteral("engine work per block (3a + 3b)"), f.frame_out.cpu_ns + f.reply_in.cpu_ns);
    per_block("3d", QStringLiteral("prepare the image, per block (%1 per image)")
                        .arg(BenchReport::nanos(f.prepare.cpu_ns)),
              f.prepare.cpu_ns / floors.blocks);
    per_block("3e", QStringLiteral("image checksum, per block (%1 per image)")
                        .arg(BenchReport::nanos(f.checksum.cpu_ns)),
              f.checksum.cpu_ns / floors.blocks);
    summary.note(QStringLiteral("3: CPU time of the measuring thread, median of 7 batches of at least 20 ms; "
                                "steady-clock time per block for 3c: %1.")
                     .arg(BenchReport::nanos(f.frame_out.wall_ns + f.reply_in.wall_ns)));
    return true;
}

// ---- 4. the window ----------------------------------------------------------

bool window(const Floors& floors, BenchReport& summary, QString* platform)
{
    if (!windowbench::display_available()) {
        progress("window: skipped, no display (run under xvfb-run, or use scripts/bench.sh)");
        summary.add({"4", "the window", QStringLiteral("skipped: no display"), "", ""});
        return true;
    }
    progress("window: start-up, as built, as a bare Qt window, with OpenGL and at 200 %, in turns");
    bool ok = true;
    struct Startup
    {
        std::vector<double> to_main, to_app, to_fonts, to_window, to_map, to_paint, to_frame, rss, rss_settled, files_settled,
            dpr_percent;
    };
    // Qt's xcb platform sets up OpenGL (GLX) at start even for a window that
    // never uses it; under Xvfb that loads Mesa's software renderer. The
    // program turns that off unless the user's environment sets it; 4j shows
    // the cost. The three kinds of start-up take turns, so that a change in the
    // machine's load during the runs falls on all of them alike.
    const QString glx = QStringLiteral("QT_XCB_GL_INTEGRATION=xcb_glx");
    // The window scales with the screen's dpi, which Xvfb gives as 100: the
    // runs tell Qt the dpi of a plain desktop, or of one at 200 %.
    const QString at_1x = QStringLiteral("QT_FONT_DPI=96");
    const QString at_2x = QStringLiteral("QT_FONT_DPI=192");
    Startup plain, bare, with_gl, twice;
    const auto add_run = [&](Startup& s, const QStringList& env, bool bare_window) {
        const windowbench::Probe p = windowbench::run_probe(QString(), startup_limit_ms, env, bare_window);
        if (!p.error.isEmpty()) {
            std::fprintf(stderr, "bench: %s\n", qPrintable(p.error));
            ok = false;
            return;
        }
        s.to_main.push_back(double(p.span("spawned", "main")));
        s.to_app.push_back(double(p.span("spawned", "app")));
        s.to_fonts.push_back(double(p.span("spawned", "fonts")));
        s.to_window.push_back(double(p.span("spawned", "window")));
        s.to_paint.push_back(double(p.span("spawned", "paint")));
        s.to_frame.push_back(double(p.span("spawned", "frame")));
        if (p.num("mapped") >= 0)
            s.to_map.push_back(double(p.span("spawned", "mapped")));
        s.rss.push_back(double(p.num("rss_first_frame_kib")));
        s.rss_settled.push_back(double(p.num("rss_settled_kib")));
        s.files_settled.push_back(double(p.num("file_settled_kib")));
        if (!bare_window)
            *platform = p.values.value("platform");
        s.dpr_percent.push_back(double(p.num("dpr_percent")));
    };
    for (int r = 0; r < startup_runs; ++r) {
        add_run(plain, {at_1x}, false);
        add_run(bare, {at_1x}, true);
        add_run(with_gl, {at_1x, glx}, false);
        add_run(twice, {at_2x}, false);
    }
    summary.add({"4a", QStringLiteral("process start to the window mapped (X MapNotify, 96 dpi, median of %1)").arg(startup_runs),
                 plain.to_map.empty() ? failed("no MapNotify seen") : BenchReport::millis(median(plain.to_map)),
                 QStringLiteral("goal %1").arg(BenchReport::millis(startup_goal_ms * ns_per_ms)),
                 plain.to_map.empty() ? QString() : BenchReport::ratio(median(plain.to_map), startup_goal_ms * ns_per_ms)});
    summary.add({"4b", QStringLiteral("resident memory 1.5 s after mapping (median of %1)").arg(startup_runs),
                 plain.rss_settled.empty() ? failed("not read") : BenchReport::kib(qint64(median(plain.rss_settled))),
                 QStringLiteral("goal %1; mapped files %2")
                     .arg(BenchReport::kib(startup_goal_kib),
                          BenchReport::kib(plain.files_settled.empty() ? -1 : qint64(median(plain.files_settled)))),
                 plain.rss_settled.empty() ? QString() : BenchReport::ratio(median(plain.rss_settled), double(startup_goal_kib))});
    if (!bare.to_map.empty() && !bare.rss_settled.empty()) {
        summary.add({"4k", QStringLiteral("reference: 4a and 4b for a bare Qt window of the same size and flags"),
                     BenchReport::millis(median(bare.to_map)),
                     QStringLiteral("resident memory 1.5 s after mapping %1").arg(BenchReport::kib(qint64(median(bare.rss_settled)))),
                     ""});
    }
    if (!twice.to_map.empty() && !twice.rss_settled.empty()) {
        summary.add({"4l", QStringLiteral("4a and 4b on a desktop at 200 % (192 dpi, window scaled by %1 %, median of %2)")
                               .arg(median(twice.dpr_percent)).arg(startup_runs),
                     BenchReport::millis(median(twice.to_map)),
                     QStringLiteral("resident memory 1.5 s after mapping %1")
                         .arg(BenchReport::kib(qint64(median(twice.rss_settled)))),
                     ""});
    }
    if (!plain.to_paint.empty()) {
        summary.note(QStringLiteral("4a: medians from the parent's spawn: main() entered %1, QApplication built %2, "
                                    "font database read %3, MainWindow built %4, first paint %5, first frame "
                                    "flushed %6; platform \"%7\".")
                         .arg(BenchReport::millis(median(plain.to_main)), BenchReport::millis(median(plain.to_app)),
                              BenchReport::millis(median(plain.to_fonts)), BenchReport::millis(median(plain.to_window)),
                              BenchReport::millis(median(plain.to_paint)), BenchReport::millis(median(plain.to_frame)),
                              *platform));
    }

    progress("window: a complete update (start page, progress page, result dialog)");
    bool box_ok = true;
    std::unique_ptr<boxsim::PtyBox> box = started_box({}, &box_ok);
    const windowbench::Probe p = box_ok ? windowbench::run_probe(box->device(), window_update_limit_ms, {at_1x})
                                        : windowbench::Probe{QStringLiteral("no pseudo-terminal"), {}};
    if (!p.error.isEmpty() || p.num("result") != 100) {
        summary.add({"4", "the window during an update",
                     failed(p.error.isEmpty() ? QStringLiteral("final value %1").arg(p.num("result")) : p.error), "", ""});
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
        std::unique_ptr<boxsim::PtyBox> one_box = started_box({}, &box_ok);
        const windowbench::Probe one = core.ok() && box_ok
            ? windowbench::run_probe(one_box->device(), window_update_limit_ms, {at_1x})
            : windowbench::Probe{QStringLiteral("cannot run on one core"), {}};
        if (!one.error.isEmpty() || one.num("result") != 100) {
            summary.add({"4h", "complete update in the window, all on one core",
                         failed(one.error.isEmpty() ? QStringLiteral("final value %1").arg(one.num("result")) : one.error),
                         "", ""});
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

    if (!with_gl.to_map.empty() && !with_gl.rss_settled.empty()) {
        summary.add({"4j", QStringLiteral("diagnosis: 4a and 4b with %1 (median of %2)").arg(glx).arg(startup_runs),
                     BenchReport::millis(median(with_gl.to_map)),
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
