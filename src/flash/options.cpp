#include "options.h"

#include "image.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>

namespace {

// A box may take a while to start its new firmware, but a window of hours
// would take every box plugged into that port for the one before.
constexpr double max_restart_window_s = 3600;

FlashOptions error(const QString& why)
{
    FlashOptions o;
    o.outcome = FlashOptions::Outcome::Error;
    o.text = why;
    return o;
}

} // namespace

FlashOptions FlashOptions::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Updates the firmware of boxes over serial ports, like the Kest Update window,\n"
        "for benches, scripts, test rigs and production stations. Without options it\n"
        "finds one box on the system's serial ports and writes the built-in image.\n"
        "Exit codes: 0 every box asked for was updated (with --verify: holds the image),\n"
        "or --list or --inspect done; 1 at least one failed or (--verify) does not hold\n"
        "the image; 2 bad option, unusable image, --log directory that cannot be made or\n"
        "--metrics file that cannot be written (nothing sent to any box); 130 interrupted."));
    const QCommandLineOption list_opt(QStringLiteral("list"),
        QStringLiteral("List the serial ports the system offers, then exit."));
    const QCommandLineOption port_opt(QStringLiteral("port"),
        QStringLiteral("Update the box on this device, e.g. /dev/ttyACM0 (or ttyACM0: a name without "
                       "/, ./ or ../ is taken under /dev) or COM3; a device the system list does not "
                       "show (a pseudo-terminal) is accepted. Repeatable, one name per box: the boxes "
                       "are updated at the same time. With --watch: the devices to watch."),
        QStringLiteral("DEV"));
    const QCommandLineOption all_opt(QStringLiteral("all"),
        QStringLiteral("Update every box that answers on the system's serial ports, all at once."));
    const QCommandLineOption watch_opt(QStringLiteral("watch"),
        QStringLiteral("Station mode: keep running and update each box once as its port appears "
                       "(after a settle time), until Ctrl-C."));
    const QCommandLineOption match_opt(QStringLiteral("match"),
        QStringLiteral("With --all or --watch: only ports with this USB identity, hex ids as "
                       "--list shows them. Repeatable."),
        QStringLiteral("VID:PID[:SERIAL]"));
    const QCommandLineOption log_opt(QStringLiteral("log"),
        QStringLiteral("Write one file per box with its events and their times into this "
                       "directory (made if missing); while it cannot be written, each log is "
                       "kept and written whole once it can."),
        QStringLiteral("DIR"));
    const QCommandLineOption image_opt(QStringLiteral("image"),
        QStringLiteral("Write (with --verify: look for) this image file (a regular file up to %1 MiB) "
                       "instead of the built-in one; it is read once and checked before any port is touched.")
            .arg(ImageFacts::max_file_mib),
        QStringLiteral("FILE"));
    const QCommandLineOption inspect_opt(QStringLiteral("inspect"),
        QStringLiteral("Print the facts of an image (FILE, --image, or the built-in one) and "
                       "exit; no port is touched."));
    const QCommandLineOption json_opt(QStringLiteral("json"),
        QStringLiteral("Print one JSON object per progress event (with --inspect: one object "
                       "with the image facts); messages go to stderr. With many boxes each "
                       "object names its port, and a summary object ends the run."));
    const QCommandLineOption fast_opt(QStringLiteral("fast"),
        QStringLiteral("End each read as soon as the box's reply is complete instead of waiting "
                       "out the whole read time-out; the same frames go out. A box that needs "
                       "pauses between frames may drop one: the update then fails its check."));
    const QCommandLineOption metrics_opt(QStringLiteral("metrics"),
        QStringLiteral("Keep this file in Prometheus's text format with the counts of this run or "
                       "station (updates by result and failing step, their durations, boxes "
                       "updating), rewritten whole as each box starts or ends; for the node "
                       "exporter's textfile collector."),
        QStringLiteral("FILE"));
    const QCommandLineOption verify_opt(QStringLiteral("verify"),
        QStringLiteral("Ask each box whether it holds the image (the built-in one or --image): "
                       "the update's frames without erase and write; the box is restarted when it "
                       "confirms the image's checksum. Exit 1 with \"box does not hold this "
                       "image\" when it refuses it."));
    const QCommandLineOption restart_window_opt(QStringLiteral("restart-window"),
        QStringLiteral("With --watch: a box that acknowledged its restart and appears again within this "
                       "many seconds (on its port, or with its USB serial number on any watched port) "
                       "is that box starting its new firmware: it is sent nothing and not counted as "
                       "another update (default %1; 0: every appearance is a new box).")
            .arg(FlashOptions::default_restart_window.count() / 1000),
        QStringLiteral("SECONDS"));
    parser.addOptions({list_opt, port_opt, all_opt, watch_opt, match_opt, image_opt, inspect_opt,
                       json_opt, log_opt, fast_opt, metrics_opt, verify_opt, restart_window_opt});
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("With --inspect: the image to inspect."), QStringLiteral("[FILE]"));
    const QCommandLineOption help_opt = parser.addHelpOption();
    const QCommandLineOption version_opt = parser.addVersionOption();

    if (!parser.parse(arguments))
        return error(parser.errorText());

    FlashOptions o;
    if (parser.isSet(help_opt)) {
        o.outcome = Outcome::Help;
        o.text = parser.helpText();
        return o;
    }
    if (parser.isSet(version_opt)) {
        o.outcome = Outcome::Version;
        o.text = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                               QCoreApplication::applicationVersion());
        return o;
    }

    const bool list = parser.isSet(list_opt);
    const bool inspect = parser.isSet(inspect_opt);
    const QStringList files = parser.positionalArguments();
    o.json = parser.isSet(json_opt);
    o.ports = parser.values(port_opt);
    o.all = parser.isSet(all_opt);
    o.watch = parser.isSet(watch_opt);
    o.log_dir = parser.value(log_opt);
    o.metrics = parser.value(metrics_opt);
    o.fast = parser.isSet(fast_opt);
    o.verify = parser.isSet(verify_opt);
    o.image = parser.value(image_opt);

    for (int i = 0; i < o.ports.size(); ++i) {
        if (o.ports.at(i).isEmpty())
            return error(QStringLiteral("--port needs a device name"));
        if (o.ports.indexOf(o.ports.at(i)) < i)
            return error(QStringLiteral("--port %1 is given twice").arg(o.ports.at(i)));
    }
    // Ports are told apart by the device they open: one box under two names
    // would be updated twice at once.
    QStringList devices;
    for (const QString& port : o.ports) {
        const QString device = port_device(port);
        const int seen = devices.indexOf(device);
        if (seen >= 0)
            return error(QStringLiteral("--port %1 and --port %2 name the same device %3")
                             .arg(o.ports.at(seen), port, device));
        devices.append(device);
    }
    // From here on every port goes by the name the serial library opens.
    for (QString& port : o.ports)
        port = port_location(port);
    for (const QString& text : parser.values(match_opt)) {
        const auto rule = UsbMatch::parse(text);
        if (!rule)
            return error(QStringLiteral("--match %1: want VID:PID or VID:PID:SERIAL with hex ids, "
                                        "e.g. 0483:5740").arg(text));
        o.matches.append(*rule);
    }
    if (parser.isSet(image_opt) && o.image.isEmpty())
        return error(QStringLiteral("--image needs a file name"));
    if (parser.isSet(log_opt) && o.log_dir.isEmpty())
        return error(QStringLiteral("--log needs a directory name"));
    if (parser.isSet(metrics_opt) && o.metrics.isEmpty())
        return error(QStringLiteral("--metrics needs a file name"));
    if (parser.isSet(restart_window_opt)) {
        bool ok = false;
        const double seconds = parser.value(restart_window_opt).toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > max_restart_window_s)
            return error(QStringLiteral("--restart-window %1: want a number of seconds from 0 (no restart expected) to %2")
                             .arg(parser.value(restart_window_opt)).arg(max_restart_window_s));
        o.restart_window = std::chrono::milliseconds(qRound64(seconds * 1000));
        if (!o.watch)
            return error(QStringLiteral("--restart-window goes with --watch"));
    }
    const bool station_opts = o.all || o.watch || !o.matches.isEmpty() || parser.isSet(log_opt);
    if (list) {
        if (inspect || parser.isSet(port_opt) || parser.isSet(image_opt) || o.json || station_opts || o.fast
            || parser.isSet(metrics_opt) || o.verify || !files.isEmpty())
            return error(QStringLiteral("--list takes no other option or argument"));
        o.mode = Mode::List;
        return o;
    }
    if (inspect) {
        if (parser.isSet(port_opt) || station_opts)
            return error(QStringLiteral("--inspect touches no port: drop --port, --all, --watch, "
                                        "--match and --log"));
        if (o.fast || o.verify)
            return error(QStringLiteral("--inspect touches no port: drop %1")
                             .arg(o.fast ? QStringLiteral("--fast") : QStringLiteral("--verify")));
        if (parser.isSet(metrics_opt))
            return error(QStringLiteral("--inspect updates no box: drop --metrics"));
        if (files.size() > 1)
            return error(QStringLiteral("--inspect takes one image, not %1").arg(files.size()));
        if (!files.isEmpty() && parser.isSet(image_opt))
            return error(QStringLiteral("give the image either as FILE or with --image, not both"));
        if (!files.isEmpty()) {
            if (files.constFirst().isEmpty())
                return error(QStringLiteral("--inspect needs a file name, not an empty one"));
            o.image = files.constFirst();
        }
        o.mode = Mode::Inspect;
        return o;
    }
    if (!files.isEmpty())
        return error(QStringLiteral("unexpected argument '%1' (an image to write goes with --image)")
                         .arg(files.constFirst()));
    if (o.all && !o.ports.isEmpty())
        return error(QStringLiteral("--all takes the system's ports: drop --port"));
    if (o.all && o.watch)
        return error(QStringLiteral("--watch already takes every port that appears: drop --all"));
    if (!o.matches.isEmpty() && !o.ports.isEmpty())
        return error(QStringLiteral("--match chooses among the system's ports: drop --port"));
    if (!o.matches.isEmpty() && !o.all && !o.watch)
        return error(QStringLiteral("--match goes with --all or --watch"));
    o.mode = Mode::Flash;
    return o;
}
