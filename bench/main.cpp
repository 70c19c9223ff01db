// kest-bench: how close an update over a pseudo-terminal comes to the floor
// that the link protocol sets, what discovery costs per silent port, what the
// engine's own work costs per block, and what the window costs the machine
// (start-up, memory, CPU). Prints Markdown tables for docs/performance.md. Linux only.
#include "benchparts.h"
#include "benchreport.h"
#include "procstats.h"
#include "windowbench.h"
#include "windowprobe.h"

#include <KestUpdate.h>
#include <fonts.h>
#include <platformsetup.h>
#include <linkframe.h>
#include <qtserialfacility.h>
#include <updateplan.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QAbstractNativeEventFilter>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr double ns_per_ms = 1e6;

// Prints the time of the first MapNotify, then, 1.5 s later, the resident
// memory, and ends the event loop.
class BareWatch : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray& type, void* message, native_event_result*) override
    {
        if (mapped || !is_map_notify(type, message))
            return false;
        mapped = true;
        std::printf("mapped=%lld\n", static_cast<long long>(procstats::monotonic_ns()));
        QTimer::singleShot(startup_settle, [] {
            std::printf("rss_settled_kib=%lld\nfile_settled_kib=%lld\ndone=1\n",
                        static_cast<long long>(procstats::rss_kib()), static_cast<long long>(procstats::file_rss_kib()));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        return false;
    }

private:
    bool mapped = false;
};

// The reference child: a bare Qt window with the main window's size and flags.
int bare_window_main(int argc, char* argv[], qint64 spawned)
{
    std::printf("spawned=%lld\nmain=%lld\n", static_cast<long long>(spawned),
                static_cast<long long>(procstats::monotonic_ns()));
    prefer_no_opengl_integration();
    enable_high_dpi_scaling();
    QApplication app(argc, argv);
    BareWatch watch;
    app.installNativeEventFilter(&watch);
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.resize(540, 700);
    window.show();
    return app.exec();
}

// The child: the updater's window alone, built as its own main() builds it.
int window_probe_main(int argc, char* argv[])
{
    WindowProbe::Marks marks;
    marks.main = procstats::monotonic_ns();
    QString port;
    bool bare = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], windowbench::bare_flag) == 0)
            bare = true;
        if (i + 1 == argc)
            break;
        if (std::strcmp(argv[i], windowbench::spawned_flag) == 0)
            marks.spawned = QByteArray(argv[i + 1]).toLongLong();
        else if (std::strcmp(argv[i], windowbench::port_flag) == 0)
            port = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (bare)
        return bare_window_main(argc, argv, marks.spawned);
    prefer_no_opengl_integration();
    enable_high_dpi_scaling();
    QApplication app(argc, argv);
    marks.app = procstats::monotonic_ns();
    install_font_substitutions();
    marks.fonts = procstats::monotonic_ns();
    MainWindow window;
    if (!port.isEmpty())
        window.set_facility(std::make_shared<ExtraPortsFacility>(QStringList{port}));
    marks.window = procstats::monotonic_ns();
    WindowProbe probe(&window, marks, !port.isEmpty(), stdout);
    window.show();
    return app.exec();
}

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

int main(int argc, char* argv[])
{
    Q_INIT_RESOURCE(background);
    if (argc > 1 && std::strcmp(argv[1], windowbench::probe_flag) == 0)
        return window_probe_main(argc, argv);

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
    parser.process(app);
    const QStringList parts = parser.value(only).split(QLatin1Char(','), Qt::SkipEmptyParts);

    const QString load_start = procstats::load_average();
    const QDateTime started = QDateTime::currentDateTime();
    QFile file(updateplan::built_in_image_path());
    const QByteArray raw = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const int blocks = (raw.size() + boxlink::block_size - 1) / boxlink::block_size;
    const benchparts::Floors floors = benchparts::protocol_floors(blocks);
    if (raw.isEmpty()) {
        std::fprintf(stderr, "bench: the built-in image %s cannot be read\n", qPrintable(updateplan::built_in_image_path()));
        return 1;
    }

    BenchReport summary({"#", "measure", "figure", "floor / reference", "ratio"});
    BenchReport phases({"phase", "events", "floor", "at once", "over floor", "write answered after 40 ms", "over floor",
                        "--fast, at once", "over floor", "--fast, writes after 40 ms", "over floor"});
    QString platform;
    bool ok = true;
    // In the order of the table; one after the other, so no part loads the machine for another.
    if (parts.contains(QStringLiteral("update")))
        ok = benchparts::update(floors, summary, phases) && ok;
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
    if (!platform.isEmpty()) {
        std::printf("- window on Qt platform \"%s\", DISPLAY=%s\n", qPrintable(platform),
                    qEnvironmentVariableIsEmpty("DISPLAY") ? "(none)" : qgetenv("DISPLAY").constData());
    }
    std::printf("- load average (1, 5, 15 min) at start: %s; at end: %s\n", qPrintable(load_start),
                qPrintable(procstats::load_average()));
    std::printf("- run took %s\n", qPrintable(BenchReport::seconds(double(started.msecsTo(QDateTime::currentDateTime())) * ns_per_ms)));
    summary.print(stdout, QStringLiteral("Figures"));
    if (!phases.empty())
        phases.print(stdout, QStringLiteral("A complete update, step by step"));
    return ok ? 0 : 1;
}
