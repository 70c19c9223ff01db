// kest-bench: how close an update over a pseudo-terminal comes to the floor
// that the link protocol sets, what discovery costs per silent port, what the
// engine's own work costs per block, and what the window costs the machine
// (start-up, memory, CPU). Prints Markdown tables for docs/performance.md. Linux only.
#include "benchparts.h"
#include "benchreport.h"
#include "boxlink.h"
#include "procstats.h"
#include "updateplan.h"
#include "windowbench.h"
#include "windowprobe.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace {

constexpr double ns_per_ms = 1e6;

// Clang defines __GNUC__ as well, so it has to be tested first or it would be reported as GCC.
QString compiler()
{
#if defined(__clang__)
    return QStringLiteral("Clang %1").arg(QStringLiteral(__clang_version__));
#elif defined(__GNUC__)
    return QStringLiteral("GCC %1").arg(QStringLiteral(__VERSION__));
#else
    return QStringLiteral("unknown compiler");
#endif
}

} // namespace

// Runs the chosen parts one by one, letting them fill the tables, and prints everything at the
// end. Progress goes to stderr meanwhile, so stdout can be redirected straight into a document.
int main(int argc, char* argv[])
{
    // The window part starts a child process to measure; this flag selects that role. It is tested
    // before an application object exists here, since a Qt process may have only one at a time.
    if (argc > 1 && std::strcmp(argv[1], windowbench::probe_flag) == 0)
        return windowprobe::main(argc, argv);
    // Registers the compiled-in resources by hand, as Qt requires when they are linked from a
    // static library. It has to come before the built-in image is opened.
    Q_INIT_RESOURCE(background);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kest-bench"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Measures a complete update against the protocol's floor, discovery over silent ports, the engine's "
        "CPU cost per block, the window's start-up, memory and CPU, and kest-flash with many boxes. "
        "Prints Markdown tables."));
    parser.addHelpOption();
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("Run only these parts, comma-separated: update, discovery, engine, window, station."),
                                  QStringLiteral("PARTS"),
                                  QStringLiteral("update,discovery,engine,window,station"));
    parser.addOption(only);
    // Prints the help or an option error and exits by itself, so nothing below runs in those
    // cases.
    parser.process(app);
    const QStringList parts = parser.value(only).split(QLatin1Char(','), Qt::SkipEmptyParts);

    // Read before any part runs, so that the first load figure does not include the benchmark's
    // own work.
    const QString load_start = procstats::load_average();
    const QDateTime started = QDateTime::currentDateTime();
    QFile file(updateplan::built_in_image_path());
    const QByteArray raw = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Rounds up, because a partly filled last block is still sent whole: 2 * block_size + 1 bytes
    // make 3 blocks.
    const int blocks = (raw.size() + boxlink::block_size - 1) / boxlink::block_size;
    const benchparts::Floors floors = benchparts::protocol_floors(blocks);
    // A failed open and an empty file both end here, before a part could divide by a block count
    // of zero.
    if (raw.isEmpty()) {
        std::fprintf(stderr, "bench: the built-in image %s cannot be read\n", qPrintable(updateplan::built_in_image_path()));
        return 1;
    }

    BenchReport summary({"#", "measure", "figure", "floor / reference", "ratio"});
    // Only the update part adds rows to this second table.
    BenchReport phases({"phase", "events", "floor", "at once", "over floor", "write answered after 40 ms", "over floor",
                        "--fast, at once", "over floor", "--fast, writes after 40 ms", "over floor"});
    QString platform;
    bool ok = true;
    // In the order of the table; one after the other, so no part loads the machine for another.
    if (parts.contains(QStringLiteral("update")))
        ok = benchparts::update(floors, summary, phases) && ok;
    // The call stands to the left of &&, here and in the other parts, so a part still runs after
    // an earlier one has failed, while ok stays false once it is false.
    if (parts.contains(QStringLiteral("discovery")))
        ok = benchparts::discovery(summary) && ok;
    if (parts.contains(QStringLiteral("engine")))
        ok = benchparts::engine(raw, floors, summary) && ok;
    if (parts.contains(QStringLiteral("window")))
        ok = benchparts::window(floors, summary, &platform) && ok;
    if (parts.contains(QStringLiteral("station")))
        ok = benchparts::station(floors, summary) && ok;

    std::printf("## kest-bench, %s\n\n", qPrintable(started.toString(Qt::ISODate)));
    std::printf("- machine: %s, %d cores, %s\n", qPrintable(procstats::cpu_model()), procstats::online_cores(),
                qPrintable(procstats::kernel()));
    std::printf("- Qt %s (built against %s), %s, build type %s\n", qVersion(), QT_VERSION_STR,
                qPrintable(compiler()), KEST_BENCH_BUILD_TYPE);
    std::printf("- image %s: %d bytes, %d blocks; protocol floor of an update %s\n", qPrintable(updateplan::built_in_image_path()),
                int(raw.size()), blocks, qPrintable(BenchReport::seconds(floors.update_ns)));
    // Still empty when the window part was not selected.
    if (!platform.isEmpty()) {
        std::printf("- window on Qt platform \"%s\", DISPLAY=%s\n", qPrintable(platform),
                    qEnvironmentVariableIsEmpty("DISPLAY") ? "(none)" : qgetenv("DISPLAY").constData());
    }
    std::printf("- load average (1, 5, 15 min) at start: %s; at end: %s\n", qPrintable(load_start),
                qPrintable(procstats::load_average()));
    // BenchReport takes nanoseconds: 2500 ms becomes 2.5e9 and prints as 2.500 s.
    std::printf("- run took %s\n", qPrintable(BenchReport::seconds(double(started.msecsTo(QDateTime::currentDateTime())) * ns_per_ms)));
    summary.print(stdout, QStringLiteral("Figures"));
    // With --only engine, for instance, there are no steps to show, and the heading is left out
    // too.
    if (!phases.empty())
        phases.print(stdout, QStringLiteral("A complete update, step by step"));
    // A failed part changes the exit status but not the output: the tables are printed first, with
    // the failed figures marked.
    return ok ? 0 : 1;
}
