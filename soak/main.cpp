// kest-soak: many updates of a small image against the box emulator, each
// under a fault schedule drawn from its own seed, every promise of the worker
// checked on every run. Virtual time by default (thousands of runs a minute);
// --real N adds N runs over QtSerialPort on a pseudo-terminal.
#include "faultschedule.h"
#include "soakrun.h"
#include "stationsoak.h"

#include "boxlink.h"
#include "updateplan.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Sums up one soak() call. successes and the entries of failures together make runs; a false
// success is counted apart from these, and a run with several breaks adds one to broken_runs.
struct Tally
{
    int runs = 0;
    int successes = 0;
    int false_successes = 0;
    int broken_runs = 0;
    QMap<QString, int> failures; // by the step that failed
    QList<quint64> broken_seeds;
    qint64 longest_ms = 0;
};

// Flushed line by line so that progress shows at once when stdout is a pipe or a file, where it is
// otherwise buffered in blocks.
void print_line(const QString& text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// A negative width in arg() pads on the right and a positive one on the left, which lines up
// labels and numbers in two columns.
void print_table(const QString& title, const Tally& t, qint64 wall_ms)
{
    print_line(title);
    print_line(QStringLiteral("  %1 %2").arg("runs", -24).arg(t.runs, 7));
    print_line(QStringLiteral("  %1 %2").arg("successes", -24).arg(t.successes, 7));
    print_line(QStringLiteral("  failures by step:"));
    // Goes by the plan's steps, not by the map's keys, so steps without a failure show 0 and the
    // order is the plan's. value() returns 0 for an absent key without inserting it.
    for (int i = 0; i < updateplan::step_count; ++i) {
        const QString step = updateplan::event_name(updateplan::step_at(i));
        print_line(QStringLiteral("    %1 %2").arg(step, -22).arg(t.failures.value(step), 7));
    }
    print_line(QStringLiteral("  %1 %2").arg("false successes", -24).arg(t.false_successes, 7));
    print_line(QStringLiteral("  %1 %2").arg("invariant breaks", -24).arg(t.broken_runs, 7));
    print_line(QStringLiteral("  %1 %2 ms").arg("longest run", -24).arg(t.longest_ms, 7));
    print_line(QStringLiteral("  %1 %2 ms").arg("wall time", -24).arg(wall_ms, 7));
}

// Call it once the run has finished, since result, duration and breaks are read from it. The lines
// for a broken run come out here at once, ahead of the table.
void count(Tally& t, const SoakRun& run, quint64 seed)
{
    ++t.runs;
    t.longest_ms = std::max<qint64>(t.longest_ms, run.took().count());
    if (run.result() == 100)
        ++t.successes;
    else
        ++t.failures[run.failed_step()];
    if (run.false_success())
        ++t.false_successes;
    if (!run.breaks().isEmpty()) {
        ++t.broken_runs;
        t.broken_seeds << seed;
        for (const QString& why : run.breaks())
            print_line(QStringLiteral("run %1: %2").arg(seed).arg(why));
        print_line(QStringLiteral("run %1: replay with: kest-soak --replay %1").arg(seed));
    }
}

// Runs go one after another because they share image_path, which SoakRun::run() overwrites with
// its own schedule's image. Run i uses first_seed + i, so first_seed 5 and 3 runs cover seeds 5, 6
// and 7.
Tally soak(quint64 first_seed, int runs, SoakRun::Line line, const QString& image_path, bool progress, bool fast)
{
    Tally tally;
    for (int i = 0; i < runs; ++i) {
        const quint64 seed = first_seed + quint64(i);
        const FaultSchedule schedule = FaultSchedule::draw(seed, line == SoakRun::Line::Virtual);
        SoakRun run(schedule, line, image_path);
        run.set_fast(fast);
        run.run();
        count(tally, run, seed);
        if (progress)
            print_line(QStringLiteral("real run %1/%2 (seed %3): %4 in %5 ms")
                           .arg(i + 1).arg(runs).arg(seed)
                           .arg(run.result() == 100 ? QStringLiteral("success")
                                                    : QStringLiteral("failed at %1").arg(run.failed_step()))
                           .arg(run.took().count()));
    }
    return tally;
}

// Draws the schedule again from the seed and runs it with more output. line selects the schedule
// as well as the transport, since draw() uses other delay tables for a real line, so a seed from a
// real run has to be replayed on a real line, with the same fast flag.
int replay(quint64 seed, SoakRun::Line line, const QString& image_path, bool fast)
{
    const FaultSchedule schedule = FaultSchedule::draw(seed, line == SoakRun::Line::Virtual);
    print_line(QStringLiteral("seed %1%2").arg(seed).arg(line == SoakRun::Line::Real ? " (real line)" : ""));
    print_line(schedule.describe());
    SoakRun run(schedule, line, image_path);
    run.set_fast(fast);
    run.run();
    print_line(QStringLiteral("frames the box took off the line:"));
    for (const boxsim::Frame& f : run.frames()) {
        // The @ part shows payload bytes 1 to 4 as hex in the order they are stored: 01 02 03 04
        // prints as @01020304. The size test keeps a shorter write frame from printing a cut one.
        // A negative status is left out.
        print_line(QStringLiteral("  %1 %2%3%4%5")
                       .arg(f.good() ? QString::number(f.command, 16).rightJustified(2, '0') : QStringLiteral("bad"))
                       .arg(f.command == boxlink::cmd_write && f.payload.size() >= 5 ? QStringLiteral("@%1 ").arg(QString::fromLatin1(f.payload.mid(1, 4).toHex())) : QString())
                       .arg(f.answered ? QStringLiteral("answered") : QStringLiteral("unanswered"))
                       .arg(f.status >= 0 ? QStringLiteral(" status %1").arg(f.status) : QString())
                       .arg(f.fault.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(f.fault)));
    }
    QStringList shown;
    for (const auto& e : run.events())
        shown << QStringLiteral("%1 %2").arg(e.first).arg(e.second);
    print_line(QStringLiteral("events: %1").arg(shown.join(", ")));
    // On a real line a run may exceed the printed limit and still be sound, as SoakRun::run_real()
    // allows ten seconds on top.
    print_line(QStringLiteral("took %1 ms (limit %2 ms)").arg(run.took().count()).arg(run.time_limit().count()));
    if (run.breaks().isEmpty()) {
        print_line(QStringLiteral("verdict: sound"));
        return 0;
    }
    for (const QString& why : run.breaks())
        print_line(QStringLiteral("verdict: %1").arg(why));
    return 1;
}

// Leaves the whole shift to stationsoak::run() and prints its figures. The exit code depends on
// the breaks alone, so the counts of failed or pulled updates do not set it here.
int station_shift(int plug_ins, quint64 seed)
{
    const stationsoak::Figures f = stationsoak::run(QStringLiteral(KEST_FLASH_PATH), plug_ins, seed, true);
    print_line(QStringLiteral("kest-soak: a station's shift of %1 plug-ins, seed %2").arg(plug_ins).arg(seed));
    print_line(QStringLiteral("  %1 %2").arg("plug-ins", -28).arg(f.plug_ins, 7));
    print_line(QStringLiteral("  %1 %2").arg("updated", -28).arg(f.updated, 7));
    print_line(QStringLiteral("  %1 %2").arg("failed", -28).arg(f.failed, 7));
    print_line(QStringLiteral("  %1 %2").arg("  of them pulled mid-update", -28).arg(f.pulled, 7));
    print_line(QStringLiteral("  %1 %2").arg("  of them \"no box\"", -28).arg(f.no_box, 7));
    print_line(QStringLiteral("  %1 %2").arg("back after their restart", -28).arg(f.back, 7));
    print_line(QStringLiteral("  %1 %2 KiB").arg(QStringLiteral("memory after %1").arg(stationsoak::sample_after), -28).arg(f.rss_kib_at_50, 7));
    print_line(QStringLiteral("  %1 %2 KiB").arg("memory at the end", -28).arg(f.rss_kib_at_end, 7));
    print_line(QStringLiteral("  %1 %2").arg(QStringLiteral("descriptors after %1").arg(stationsoak::sample_after), -28).arg(f.fds_at_50, 7));
    print_line(QStringLiteral("  %1 %2").arg("descriptors at the end", -28).arg(f.fds_at_end, 7));
    print_line(QStringLiteral("  %1 %2 s").arg("wall time", -28).arg(f.wall_ms / 1000, 7));
    for (const QString& why : f.breaks)
        print_line(QStringLiteral("break: %1").arg(why));
    return f.breaks.isEmpty() ? 0 : 1;
}

} // namespace

// Checks the arguments, then does one of three jobs: the station shift, a replay, or the soak
// itself. --station wins over --replay, and both leave the values of --runs and --real unused.
// Exit code 2 stands for bad arguments or no temporary directory, apart from 1 for a broken
// promise.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kest-soak"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs many updates against the box emulator under seeded random fault schedules and checks\n"
        "every run: one final event, last; events in step order; success only when the box holds the\n"
        "image and confirmed its checksum; no port left open; no Qt warning; no wait past the time-outs.\n"
        "Run i uses seed S+i; a failing run is replayed with --replay SEED.\n"
        "Exit code 0 when no run broke a promise, 1 otherwise."));
    parser.addHelpOption();
    const QCommandLineOption seed_option({"s", "seed"}, QStringLiteral("First seed (default 1)."), "S", "1");
    const QCommandLineOption runs_option({"n", "runs"}, QStringLiteral("Runs in virtual time (default 1000)."), "N", "1000");
    const QCommandLineOption real_option("real", QStringLiteral("Also N runs in real time over QtSerialPort on a pseudo-terminal."), "N", "0");
    const QCommandLineOption replay_option("replay", QStringLiteral("Run the one schedule of SEED and show it, its frames and events."), "SEED");
    const QCommandLineOption replay_real_option("replay-real", QStringLiteral("Replay on a pseudo-terminal in real time."));
    const QCommandLineOption fast_option("fast", QStringLiteral("Run the worker in kest-flash's --fast mode."));
    const QCommandLineOption station_option("station",
        QStringLiteral("Instead: a station's shift of N plug-ins on kest-flash --watch (see docs/reliability.md)."), "N");
    parser.addOptions({seed_option, runs_option, real_option, replay_option, replay_real_option, fast_option, station_option});
    // process() ends the program itself on --help or an unknown option, so the lines below see
    // arguments that parsed.
    parser.process(app);

    const bool fast = parser.isSet(fast_option);
    bool ok_seed = false, ok_runs = false, ok_real = false;
    const quint64 seed = parser.value(seed_option).toULongLong(&ok_seed);
    const int runs = parser.value(runs_option).toInt(&ok_runs);
    const int real_runs = parser.value(real_option).toInt(&ok_real);
    // Tested ahead of the choice of job, so a bad --runs is refused even with --station. The seed
    // is unsigned and needs no test against 0; text such as 1e3 or a number too large clears the
    // ok flag.
    if (!ok_seed || !ok_runs || runs < 0 || !ok_real || real_runs < 0) {
        std::fprintf(stderr, "kest-soak: --seed, --runs and --real want whole numbers from 0\n");
        return 2;
    }

    // Installed before the first run, because a run compares the warning count before and after
    // itself and would miss messages that went to the default handler.
    SoakRun::count_qt_warnings();
    if (parser.isSet(station_option)) {
        bool ok = false;
        const int plug_ins = parser.value(station_option).toInt(&ok);
        if (!ok || plug_ins < 1) {
            std::fprintf(stderr, "kest-soak: --station wants a number of plug-ins from 1\n");
            return 2;
        }
        return station_shift(plug_ins, seed);
    }
    // Lives until main returns, on each path below, and then deletes the directory with the image
    // in it. The station shift is not given the path and has already returned.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "kest-soak: no temporary directory\n");
        return 2;
    }
    const QString image_path = dir.filePath(QStringLiteral("image.bin"));

    if (parser.isSet(replay_option)) {
        bool ok = false;
        const quint64 one = parser.value(replay_option).toULongLong(&ok);
        if (!ok) {
            std::fprintf(stderr, "kest-soak: --replay wants a seed\n");
            return 2;
        }
        return replay(one, parser.isSet(replay_real_option) ? SoakRun::Line::Real : SoakRun::Line::Virtual,
                      image_path, fast);
    }

    int broken = 0;
    QElapsedTimer clock;
    clock.start();
    const Tally virtual_tally = soak(seed, runs, SoakRun::Line::Virtual, image_path, false, fast);
    const QString mode = fast ? QStringLiteral(", fast mode") : QString();
    // The last seed is seed + runs - 1: seed 1 and 1000 runs print 1..1000, while 0 runs print
    // 1..0.
    print_table(QStringLiteral("kest-soak: seeds %1..%2 in virtual time%3").arg(seed).arg(seed + quint64(runs) - 1).arg(mode),
                virtual_tally, clock.elapsed());
    broken += virtual_tally.broken_runs;
    if (real_runs > 0) {
        clock.restart();
        const Tally real_tally = soak(seed, real_runs, SoakRun::Line::Real, image_path, true, fast);
        print_table(QStringLiteral("kest-soak: seeds %1..%2 in real time on a pseudo-terminal%3")
                        .arg(seed).arg(seed + quint64(real_runs) - 1).arg(mode),
                    real_tally, clock.elapsed());
        broken += real_tally.broken_runs;
    }
    // Not the count itself: a POSIX exit status keeps eight bits, so 256 broken runs would read as
    // 0.
    return broken == 0 ? 0 : 1;
}
