/*
 * Turns the command line into a FlashOptions: either a mode with its settings, or a text to show
 * for help, version or an error. parse() works in stages, and the first failure ends it: the
 * parser's own errors, help and version, each value by itself, the rules on how options meet, then
 * the mode. The option names tie the parts together: table() declares them to the parser, while
 * rules() and parse() look them up as strings, so a renamed option has to change in all three.
 */
#include "options.h"

#include "image.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

// A box may take a while to start its new firmware, but a window of hours
// would take every box plugged into that port for the one before.
constexpr double max_restart_window_s = 3600;

// The positional argument's name in the rules, as --help shows it.
const QString file_argument = QStringLiteral("FILE");

// How two parts of a command line may meet, judged in the order of the
// table: the first that is broken is the error.
struct OptionRule
{
    enum class Kind {
        excludes, // `option` given with any of `others`; %1 in `why`: the first of those
        requires  // `option` given without any of `others`; %1 in `why`: what was given
    };

    Kind kind;
    QString option; // an option's name, or FILE for the positional argument
    // The order matters for `excludes`: the first of these that was given is the one named in the
    // message.
    QStringList others;
    QString why;
};

const QVector<OptionRule>& rules()
{
    using K = OptionRule::Kind;
    // The row order picks the message when several rules are broken: --inspect --fast --port COM3
    // is told to drop --port and its like, as that row stands before the one for --fast. The first
    // row also spares --list a mention of --restart-window: that needs --watch, which --list
    // refuses.
    static const QVector<OptionRule> table = {
        {K::requires, QStringLiteral("restart-window"), {QStringLiteral("watch")},
         QStringLiteral("--restart-window goes with --watch")},
        {K::excludes, QStringLiteral("list"),
         {QStringLiteral("inspect"), QStringLiteral("port"), QStringLiteral("image"), QStringLiteral("json"),
          QStringLiteral("all"), QStringLiteral("watch"), QStringLiteral("match"), QStringLiteral("log"),
          QStringLiteral("fast"), QStringLiteral("metrics"), QStringLiteral("verify"), file_argument},
         QStringLiteral("--list takes no other option or argument")},
        {K::excludes, QStringLiteral("inspect"),
         {QStringLiteral("port"), QStringLiteral("all"), QStringLiteral("watch"), QStringLiteral("match"),
          QStringLiteral("log")},
         QStringLiteral("--inspect touches no port: drop --port, --all, --watch, --match and --log")},
        {K::excludes, QStringLiteral("inspect"), {QStringLiteral("fast"), QStringLiteral("verify")},
         QStringLiteral("--inspect touches no port: drop %1")},
        {K::excludes, QStringLiteral("inspect"), {QStringLiteral("metrics")},
         QStringLiteral("--inspect updates no box: drop --metrics")},
        {K::requires, file_argument, {QStringLiteral("inspect")},
         QStringLiteral("unexpected argument '%1' (an image to write goes with --image)")},
        {K::excludes, QStringLiteral("all"), {QStringLiteral("port")},
         QStringLiteral("--all takes the system's ports: drop --port")},
        {K::excludes, QStringLiteral("all"), {QStringLiteral("watch")},
         QStringLiteral("--watch already takes every port that appears: drop --all")},
        {K::excludes, QStringLiteral("match"), {QStringLiteral("port")},
         QStringLiteral("--match chooses among the system's ports: drop --port")},
        {K::requires, QStringLiteral("match"), {QStringLiteral("all"), QStringLiteral("watch")},
         QStringLiteral("--match goes with --all or --watch")},
    };
    return table;
}

FlashOptions error(const QString& why)
{
    // A fresh object: whatever was read before the error is dropped, and the caller gets only the
    // outcome and the text.
    FlashOptions o;
    o.outcome = FlashOptions::Outcome::Error;
    o.text = why;
    return o;
}

} // namespace

const QVector<FlashOption>& FlashOptions::table()
{
    // The entries appear in --help in this order. An empty second field makes a flag; otherwise it
    // names the value the option takes.
    static const QVector<FlashOption> options = {
        {QStringLiteral("list"), QString(),
         QStringLiteral("List the serial ports the system offers, then exit.")},
        {QStringLiteral("port"), QStringLiteral("DEV"),
         QStringLiteral("Update the box on this device, e.g. /dev/ttyACM0 (or ttyACM0: a name without "
                        "/, ./ or ../ is taken under /dev) or COM3; a device the system list does not "
                        "show (a pseudo-terminal) is accepted. Repeatable, one name per box: the boxes "
                        "are updated at the same time. With --watch: the devices to watch.")},
        {QStringLiteral("all"), QString(),
         QStringLiteral("Update every box that answers on the system's serial ports, all at once.")},
        {QStringLiteral("watch"), QString(),
         QStringLiteral("Station mode: keep running and update each box once as its port appears "
                        "(after a settle time), until Ctrl-C.")},
        {QStringLiteral("match"), QStringLiteral("VID:PID[:SERIAL]"),
         QStringLiteral("With --all or --watch: only ports with this USB identity, hex ids as "
                        "--list shows them. Repeatable.")},
        {QStringLiteral("image"), QStringLiteral("FILE"),
         QStringLiteral("Write (with --verify: look for) this image file (a regular file up to %1 MiB) "
                        "instead of the built-in one; it is read once and checked before any port is touched.")
             .arg(ImageFacts::max_file_mib)},
        {QStringLiteral("inspect"), QString(),
         QStringLiteral("Print the facts of an image (FILE, --image, or the built-in one) and "
                        "exit; no port is touched.")},
        {QStringLiteral("json"), QString(),
         QStringLiteral("Print one JSON object per progress event (with --inspect: one object "
                        "with the image facts); messages go to stderr. With many boxes each "
                        "object names its port, and a summary object ends the run.")},
        {QStringLiteral("log"), QStringLiteral("DIR"),
         QStringLiteral("Write one file per box with its events and their times into this "
                        "directory (made if missing); while it cannot be written, each log is "
                        "kept and written whole once it can.")},
        {QStringLiteral("fast"), QString(),
         QStringLiteral("End each read as soon as the box's reply is complete instead of waiting "
                        "out the whole read time-out; the same frames go out. A box that needs "
                        "pauses between frames may drop one: the update then fails its check.")},
        {QStringLiteral("metrics"), QStringLiteral("FILE"),
         QStringLiteral("Keep this file in Prometheus's text format with the counts of this run or "
                        "station (updates by result and failing step, their durations, boxes "
                        "updating), rewritten whole as each box starts or ends; for the node "
                        "exporter's textfile collector.")},
        {QStringLiteral("verify"), QString(),
         QStringLiteral("Ask each box whether it holds the image (the built-in one or --image): "
                        "the update's frames without erase and write; the box is restarted when it "
                        "confirms the image's checksum. Exit 1 with \"box does not hold this "
                        "image\" when it refuses it.")},
        {QStringLiteral("restart-window"), QStringLiteral("SECONDS"),
         QStringLiteral("With --watch: a box that acknowledged its restart and appears again within this "
                        "many seconds (on its port, or with its USB serial number on any watched port) "
                        "is that box starting its new firmware: it is sent nothing and not counted as "
                        "another update (default %1; 0: every appearance is a new box).")
             .arg(FlashOptions::default_restart_window.count() / 1000)},
    };
    return options;
}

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
    for (const FlashOption& option : table()) {
        // The value name decides how the parser reads on: with one, --port takes the next argument
        // as its value; without one, what follows --all is an argument of its own.
        parser.addOption(option.value.isEmpty() ? QCommandLineOption(option.name, option.help)
                                                : QCommandLineOption(option.name, option.help, option.value));
    }
    parser.addPositionalArgument(file_argument,
        QStringLiteral("With --inspect: the image to inspect."), QStringLiteral("[FILE]"));
    const QCommandLineOption help_opt = parser.addHelpOption();
    const QCommandLineOption version_opt = parser.addVersionOption();

    // parse() only reports, where process() would print and exit by itself. It fails on an unknown
    // option or a missing value, and does so before help is looked at: --help with an unknown
    // option is an error.
    if (!parser.parse(arguments))
        return error(parser.errorText());

    FlashOptions o;
    // Help and version come before the checks on values, so --help is answered even next to an
    // empty --port.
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

    const QStringList files = parser.positionalArguments();
    // Lets the rules name FILE like an option. An option given with an empty value counts as
    // given, which the checks for empty names below rely on.
    const auto given = [&](const QString& name) {
        return name == file_argument ? !files.isEmpty() : parser.isSet(name);
    };
    o.json = given(QStringLiteral("json"));
    // values() keeps every --port in the order given. value(), used for the single settings below,
    // returns the last one when an option is repeated, and an empty string when it is absent.
    o.ports = parser.values(QStringLiteral("port"));
    o.all = given(QStringLiteral("all"));
    o.watch = given(QStringLiteral("watch"));
    o.log_dir = parser.value(QStringLiteral("log"));
    o.metrics = parser.value(QStringLiteral("metrics"));
    o.fast = given(QStringLiteral("fast"));
    o.verify = given(QStringLiteral("verify"));
    o.image = parser.value(QStringLiteral("image"));

    // Each value on its own first, then how the options meet.
    for (int i = 0; i < o.ports.size(); ++i) {
        if (o.ports.at(i).isEmpty())
            return error(QStringLiteral("--port needs a device name"));
        // indexOf() finds the first equal name, so an index below `i` means an earlier copy: for
        // COM3, COM4, COM3 the third finds 0.
        if (o.ports.indexOf(o.ports.at(i)) < i)
            return error(QStringLiteral("--port %1 is given twice").arg(o.ports.at(i)));
    }
    // Ports are told apart by the device they open: one box under two names
    // would be updated twice at once.
    QStringList devices;
    for (const QString& port : o.ports) {
        const QString device = port_device(port);
        // `devices` gains one entry for each port that passes, so `seen` is also the index of the
        // earlier name in `o.ports`. The names are still as typed here, and the message quotes
        // them so; they are rewritten only after this loop.
        const int seen = devices.indexOf(device);
        if (seen >= 0)
            return error(QStringLiteral("--port %1 and --port %2 name the same device %3")
                             .arg(o.ports.at(seen), port, device));
        devices.append(device);
    }
    // From here on every port goes by the name the serial library opens.
    for (QString& port : o.ports)
        port = port_location(port);
    for (const QString& text : parser.values(QStringLiteral("match"))) {
        // One malformed rule refuses the whole command line; it is not skipped in favour of the
        // others.
        const auto rule = UsbMatch::parse(text);
        if (!rule)
            return error(QStringLiteral("--match %1: want VID:PID or VID:PID:SERIAL with hex ids, "
                                        "e.g. 0483:5740").arg(text));
        o.matches.append(*rule);
    }
    // An empty name would leave `image` just as it is without the option, and the request for a
    // file would go unnoticed. The same holds for --log and --metrics below.
    if (given(QStringLiteral("image")) && o.image.isEmpty())
        return error(QStringLiteral("--image needs a file name"));
    if (given(QStringLiteral("log")) && o.log_dir.isEmpty())
        return error(QStringLiteral("--log needs a directory name"));
    if (given(QStringLiteral("metrics")) && o.metrics.isEmpty())
        return error(QStringLiteral("--metrics needs a file name"));
    if (given(QStringLiteral("restart-window"))) {
        const QString text = parser.value(QStringLiteral("restart-window"));
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > max_restart_window_s)
            return error(QStringLiteral("--restart-window %1: want a number of seconds from 0 (no restart expected) to %2")
                             .arg(text).arg(max_restart_window_s));
        // Rounded because the product can fall just short: 1.005 s times 1000 is slightly under
        // 1005 as a double, and cutting it off would give 1004 ms. Anything below half a
        // millisecond becomes 0, which means no restart is expected.
        o.restart_window = std::chrono::milliseconds(qRound64(seconds * 1000));
    }

    // To be called only for a name that was given: constFirst() needs at least one positional
    // argument.
    const auto shown = [&](const QString& name) {
        return name == file_argument ? files.constFirst() : QStringLiteral("--") + name;
    };
    // A rule counts only when its own option was given. For --all --match 0483:5740 --port COM3,
    // the rows up to FILE are passed over, and the row where --all excludes --port ends the parse;
    // the one where --match excludes --port is not reached.
    for (const OptionRule& rule : rules()) {
        if (!given(rule.option))
            continue;
        // The first given name among `others`, or the end when there is none. Finding one breaks
        // an `excludes` rule, finding none breaks a `requires` rule.
        const auto other = std::find_if(rule.others.cbegin(), rule.others.cend(), given);
        // arg() is called only for a text with a %1, as Qt prints a warning when there is no place
        // to fill.
        if (rule.kind == OptionRule::Kind::excludes && other != rule.others.cend())
            return error(rule.why.contains(QLatin1String("%1")) ? rule.why.arg(shown(*other)) : rule.why);
        // Here %1 is the option itself, since none of the others was given: a lone fw.bin yields
        // "unexpected argument 'fw.bin'".
        if (rule.kind == OptionRule::Kind::requires && other == rule.others.cend())
            return error(rule.why.contains(QLatin1String("%1")) ? rule.why.arg(shown(rule.option)) : rule.why);
    }

    // The rules have already refused every other option next to --list, so nothing read above is
    // lost by returning here.
    if (given(QStringLiteral("list"))) {
        o.mode = Mode::List;
        return o;
    }
    // A positional argument gets this far only with --inspect, so Flash mode below never has one
    // to consider.
    if (given(QStringLiteral("inspect"))) {
        if (files.size() > 1)
            return error(QStringLiteral("--inspect takes one image, not %1").arg(files.size()));
        if (!files.isEmpty() && given(QStringLiteral("image")))
            return error(QStringLiteral("give the image either as FILE or with --image, not both"));
        if (!files.isEmpty()) {
            if (files.constFirst().isEmpty())
                return error(QStringLiteral("--inspect needs a file name, not an empty one"));
            // FILE and --image end up in the same field, and the caller need not know which was
            // used. With neither, it stays empty, which stands for the built-in image.
            o.image = files.constFirst();
        }
        o.mode = Mode::Inspect;
        return o;
    }
    // Covers one box, several ports, --all, --watch and --verify alike; their own fields in `o`
    // tell them apart.
    o.mode = Mode::Flash;
    return o;
}
