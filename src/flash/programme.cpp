#include "programme.h"

#include "flashexit.h"
#include "interruptwatch.h"
#include "metrics.h"
#include "onebox.h"
#include "options.h"
#include "ports.h"
#include "progress.h"
#include "station.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QTextStream>

namespace {

updateplan::Mode plan_mode(const FlashOptions& options)
{
    return options.verify ? updateplan::Mode::verify : updateplan::Mode::update;
}

QString image_path(const FlashOptions& options)
{
    return options.image.isEmpty() ? ImageFacts::built_in_path : options.image;
}

} // namespace

Programme::Programme(const FlashOptions& options_, QTextStream& out_, QTextStream& err_)
    : options(options_)
    , out(out_)
    , err(err_)
{
}

Programme::~Programme() = default;

int Programme::exec()
{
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
        return imagereport::inspect(image_path(options), options.json, out, err);
    case FlashOptions::Mode::Flash:
        break;
    }
    return flash();
}

int Programme::flash()
{
    if (!prepare())
        return flashexit::usage;
    InterruptWatch watch;
    ProgressOutput output(options.json, options.station(), out, err);
    BoxSetup setup = box_setup(output);
    if (!options.station()) {
        OneBox box(std::move(setup), err);
        return run(watch, box, [&] { box.flash(options.ports.value(0)); });
    }
    const std::shared_ptr<const PortList> ports = setup.ports;
    Station station(std::move(setup), out, err);
    return run(watch, station, [&] { start(station, ports); });
}

// Ctrl-C and the other ways to stop reach the boxes, and their end, with
// its exit code, ends the event loop, whose result that code is.
template <class Boxes, class Start>
int Programme::run(const InterruptWatch& watch, Boxes& boxes, Start start)
{
    QObject::connect(&watch, &InterruptWatch::interrupted, &boxes, &Boxes::interrupt);
    QObject::connect(&boxes, &Boxes::finished, QCoreApplication::instance(), &QCoreApplication::exit);
    start();
    return QCoreApplication::exec();
}

bool Programme::prepare()
{
    // The image is read once and checked before any port is touched: a bad
    // one sends nothing, and the workers are given the very bytes checked.
    facts = ImageFacts::read(image_path(options));
    if (!facts.usable()) {
        err << "kest-flash: " << facts.error << Qt::endl;
        return false;
    }
    if (!options.log_dir.isEmpty() && !QDir().mkpath(options.log_dir)) {
        err << "kest-flash: cannot make the log directory " << options.log_dir << Qt::endl;
        return false;
    }
    if (options.metrics.isEmpty())
        return true;
    StationMetrics::Info info;
    info.version = QStringLiteral(KEST_FLASH_VERSION);
    info.image_sha256 = QString::fromLatin1(QCryptographicHash::hash(facts.bytes, QCryptographicHash::Sha256).toHex());
    info.image_identity = imagereport::identity_text(facts.prepared.identity);
    info.fast = options.fast;
    info.mode = plan_mode(options);
    metrics = std::make_unique<MetricsFile>(options.metrics, info, err);
    QString why;
    if (!metrics->start(&why)) {
        err << "kest-flash: cannot write the metrics file " << options.metrics << ": " << why << Qt::endl;
        return false;
    }
    return true;
}

// What every box is given, the one box's as each of a station's.
BoxSetup Programme::box_setup(ProgressOutput& output) const
{
    BoxSetup setup;
    setup.image = facts.bytes;
    setup.blocks = facts.blocks();
    setup.fast = options.fast;
    setup.mode = plan_mode(options);
    setup.presenter_for = [&output](const QString& port) { return output.presenter(port); };
    setup.json = options.json;
    setup.no_box_fails = !options.all && !options.watch;
    setup.log_dir = options.log_dir;
    setup.metrics = metrics.get();
    // --all and --watch take the system's ports that --match lets through;
    // named ports are present while the system lists them or their file exists.
    setup.ports = std::make_shared<const SystemPorts>(options.ports, options.matches);
    setup.restart_window = options.restart_window;
    return setup;
}

// A station watches for boxes, or updates those on the named ports or, with
// --all, on every port present now.
void Programme::start(Station& station, const std::shared_ptr<const PortList>& ports) const
{
    if (options.watch) {
        station.watch(std::make_unique<PortWatch>(ports));
        return;
    }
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
