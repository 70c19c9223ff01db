// kest-flash: updates boxes from the command line with the update worker of
// the Kest Update window, for benches, scripts, test rigs and stations.
#include "boxlog.h"
#include "errorstream.h"
#include "flashexit.h"
#include "heldport.h"
#include "image.h"
#include "interruptwatch.h"
#include "metrics.h"
#include "options.h"
#include "outputstream.h"
#include "ports.h"
#include "progress.h"
#include "systemserialfacility.h"
#include "run.h"
#include "station.h"
#include "updateplan.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QTextStream>

#include <memory>

namespace {

updateplan::Mode plan_mode(const FlashOptions& options)
{
    return options.verify ? updateplan::Mode::verify : updateplan::Mode::update;
}

// One box, as the window updates it: found by discovery over the system's
// ports, or on --port, which may be a device the system list does not show.
int flash_one(const FlashOptions& options, const ImageFacts& facts, MetricsFile* metrics,
              QTextStream& out, QTextStream& err)
{
    const QString port = options.ports.isEmpty() ? QString() : options.ports.constFirst();
    std::shared_ptr<SerialFacility> system;
    if (port.isEmpty())
        system = std::make_shared<SystemSerialFacility>();
    else
        system = std::make_shared<ExtraPortsFacility>(QStringList{port}, false);
    // The port the box is found on stays open, and locked, until the update ends.
    auto facility = std::make_shared<HeldPortFacility>(std::move(system));

    InterruptWatch watch;
    ProgressOutput output(options.json, false, out, err);
    FlashRun run(facts.bytes, facts.blocks(), facility, output.presenter(port), err);
    run.set_port(port, false);
    run.set_fast(options.fast);
    run.set_mode(plan_mode(options));
    std::unique_ptr<LogDir> logs;
    if (!options.log_dir.isEmpty()) {
        logs = std::make_unique<LogDir>(options.log_dir, err);
        run.set_log(logs->open(LogDir::file_name({QStringLiteral("kest-flash")})));
    }
    QObject::connect(&watch, &InterruptWatch::interrupted, &run, &FlashRun::interrupt);
    if (metrics) {
        QObject::connect(&run, &FlashRun::finished, &run, [metrics, &run]() { metrics->box_ended(run, true); });
        metrics->box_started();
    }
    QObject::connect(&run, &FlashRun::finished, QCoreApplication::instance(), &QCoreApplication::exit);
    run.start();
    const int code = QCoreApplication::exec();
    if (logs) {
        logs->ended(run.box_log());
        logs->finish();
    }
    return code;
}

// Several boxes at once, or a station watching for boxes.
int flash_many(const FlashOptions& options, const ImageFacts& facts, MetricsFile* metrics,
               QTextStream& out, QTextStream& err)
{
    Station::Setup setup;
    setup.image = facts.bytes;
    setup.blocks = facts.blocks();
    setup.fast = options.fast;
    setup.mode = plan_mode(options);
    setup.json = options.json;
    setup.no_box_fails = !options.all && !options.watch;
    setup.log_dir = options.log_dir;
    setup.metrics = metrics;
    setup.restart_window = options.restart_window;
    // --all and --watch take the system's ports that --match lets through;
    // named ports are present while the system lists them or their file exists.
    const auto ports = std::make_shared<const SystemPorts>(options.ports, options.matches);
    setup.ports = ports;
    ProgressOutput output(options.json, true, out, err);
    setup.presenter_for = [&output](const QString& port) { return output.presenter(port); };

    InterruptWatch watch;
    Station station(std::move(setup), out, err);
    QObject::connect(&watch, &InterruptWatch::interrupted, &station, &Station::interrupt);
    QObject::connect(&station, &Station::finished, QCoreApplication::instance(), &QCoreApplication::exit);
    if (options.watch) {
        station.watch(std::make_unique<PortWatch>(ports));
    } else {
        QStringList names = options.ports;
        if (options.all) {
            names.clear();
            for (const PresentPort& port : ports->present())
                names.append(port.name);
            if (names.isEmpty())
                err << "kest-flash: no serial port to probe" << Qt::endl;
        }
        station.flash_all(names);
    }
    return QCoreApplication::exec();
}

int flash(const FlashOptions& options, QTextStream& out, QTextStream& err)
{
    // The image is read once and checked before any port is touched: a bad
    // one sends nothing, and the workers are given the very bytes checked.
    const ImageFacts facts = ImageFacts::read(options.image.isEmpty() ? ImageFacts::built_in_path
                                                                      : options.image);
    if (!facts.usable()) {
        err << "kest-flash: " << facts.error << Qt::endl;
        return flashexit::usage;
    }
    if (!options.log_dir.isEmpty() && !QDir().mkpath(options.log_dir)) {
        err << "kest-flash: cannot make the log directory " << options.log_dir << Qt::endl;
        return flashexit::usage;
    }
    std::unique_ptr<MetricsFile> metrics;
    if (!options.metrics.isEmpty()) {
        StationMetrics::Info info;
        info.version = QStringLiteral(KEST_FLASH_VERSION);
        info.image_sha256 = QString::fromLatin1(
            QCryptographicHash::hash(facts.bytes, QCryptographicHash::Sha256).toHex());
        info.image_identity = imagereport::identity_text(facts.prepared.identity);
        info.fast = options.fast;
        info.mode = plan_mode(options);
        metrics = std::make_unique<MetricsFile>(options.metrics, info, err);
        QString why;
        if (!metrics->start(&why)) {
            err << "kest-flash: cannot write the metrics file " << options.metrics << ": " << why << Qt::endl;
            return flashexit::usage;
        }
    }
    return options.station() ? flash_many(options, facts, metrics.get(), out, err)
                             : flash_one(options, facts, metrics.get(), out, err);
}

} // namespace

int main(int argc, char* argv[])
{
    // The built-in image lives in a static library's resources.
    Q_INIT_RESOURCE(background);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kest-flash"));
    QCoreApplication::setApplicationVersion(
        QStringLiteral(KEST_FLASH_VERSION " (built-in firmware " KEST_VERSION ")"));

    InterruptWatch::ignore_broken_pipe();
    ErrorStream error_stream;
    QTextStream err(&error_stream);
    OutputStream output_stream(err);
    QTextStream out(&output_stream);
    const FlashOptions options = FlashOptions::parse(QCoreApplication::arguments());
    switch (options.outcome) {
    case FlashOptions::Outcome::Help:
    case FlashOptions::Outcome::Version:
        out << options.text << Qt::flush;
        return flashexit::ok;
    case FlashOptions::Outcome::Error:
        err << "kest-flash: " << options.text << Qt::endl
            << "Try 'kest-flash --help' for the options." << Qt::endl;
        return flashexit::usage;
    case FlashOptions::Outcome::Run:
        break;
    }

    switch (options.mode) {
    case FlashOptions::Mode::List:
        return list_ports(out, err);
    case FlashOptions::Mode::Inspect:
        return imagereport::inspect(options.image.isEmpty() ? ImageFacts::built_in_path : options.image,
                                    options.json, out, err);
    case FlashOptions::Mode::Flash:
        break;
    }
    return flash(options, out, err);
}
