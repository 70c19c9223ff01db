/*
 * Turns the program's arguments into one FlashOptions value; nothing is printed and no port or
 * file is opened here. parse() declares the options, lets QCommandLineParser split the arguments,
 * answers help and version, and only then checks which options go together and picks the mode. The
 * first rule broken ends parsing through error(), so a caller looks at the outcome first and acts
 * on the mode, port and image only when it is Run.
 */
#include "flashoptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// Starts from a fresh object, so options read before the fault are dropped and the caller gets
// nothing but the outcome and the text.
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
        "Updates the firmware of one box over a serial port, like the Kest Update window,\n"
        "for benches, scripts and test rigs. Without options it finds the box on the\n"
        "system's serial ports and writes the built-in image.\n"
        "Exit codes: 0 done, 1 the update failed, 2 bad option or image (nothing sent),\n"
        "130 interrupted."));
    const QCommandLineOption list_opt(QStringLiteral("list"),
        QStringLiteral("List the serial ports the system offers, then exit."));
    const QCommandLineOption port_opt(QStringLiteral("port"),
        QStringLiteral("Probe only this device, e.g. /dev/ttyACM0 or COM3; a device the system "
                       "list does not show (a pseudo-terminal) is accepted."),
        QStringLiteral("DEV"));
    const QCommandLineOption image_opt(QStringLiteral("image"),
        QStringLiteral("Write this image file instead of the built-in one; it is checked before "
                       "any port is touched."),
        QStringLiteral("FILE"));
    const QCommandLineOption inspect_opt(QStringLiteral("inspect"),
        QStringLiteral("Print the facts of an image (FILE, --image, or the built-in one) and "
                       "exit; no port is touched."));
    const QCommandLineOption json_opt(QStringLiteral("json"),
        QStringLiteral("Print one JSON object per progress event (with --inspect: one object "
                       "with the image facts); messages go to stderr."));
    const QCommandLineOption fast_opt(QStringLiteral("fast"),
        QStringLiteral("End each read as soon as the box's reply is complete instead of waiting "
                       "out the whole read time-out; the same frames go out. A box that needs "
                       "pauses between frames may drop one: the update then fails its check."));
    parser.addOptions({list_opt, port_opt, image_opt, inspect_opt, json_opt, fast_opt});
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("With --inspect: the image to inspect."), QStringLiteral("[FILE]"));
    // The options Qt makes for help and version are kept, because parse() only records them and
    // the code below has to ask for them.
    const QCommandLineOption help_opt = parser.addHelpOption();
    const QCommandLineOption version_opt = parser.addVersionOption();

    // parse() reports back, where process() would print and end the program itself. An unknown
    // option fails here, before help is looked at, so "--help --bogus" is an error.
    if (!parser.parse(arguments))
        return error(parser.errorText());

    FlashOptions o;
    if (parser.isSet(help_opt)) {
        o.outcome = Outcome::Help;
        o.text = parser.helpText();
        return o;
    }
    // Name and version come from the application object, so they have to be set before this
    // function is called.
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
    o.fast = parser.isSet(fast_opt);
    o.port = parser.value(port_opt);
    o.image = parser.value(image_opt);

    // value() is empty both for an absent option and for "--port=", and only isSet() tells them
    // apart. Without this test "--port=" would pass as an empty port, which means scanning all
    // ports.
    if (parser.isSet(port_opt) && o.port.isEmpty())
        return error(QStringLiteral("--port needs a device name"));
    // Likewise, an empty name would quietly select the built-in image.
    if (parser.isSet(image_opt) && o.image.isEmpty())
        return error(QStringLiteral("--image needs a file name"));
    if (list) {
        if (inspect || parser.isSet(port_opt) || parser.isSet(image_opt) || o.json || o.fast
            || !files.isEmpty())
            return error(QStringLiteral("--list takes no other option or argument"));
        o.mode = Mode::List;
        return o;
    }
    if (inspect) {
        if (parser.isSet(port_opt))
            return error(QStringLiteral("--inspect touches no port: drop --port"));
        if (o.fast)
            return error(QStringLiteral("--inspect touches no port: drop --fast"));
        if (files.size() > 1)
            return error(QStringLiteral("--inspect takes one image, not %1").arg(files.size()));
        if (!files.isEmpty() && parser.isSet(image_opt))
            return error(QStringLiteral("give the image either as FILE or with --image, not both"));
        if (!files.isEmpty()) {
            // An empty FILE, as from an unset shell variable in quotes, would otherwise stand for
            // the built-in image.
            if (files.constFirst().isEmpty())
                return error(QStringLiteral("--inspect needs a file name, not an empty one"));
            o.image = files.constFirst();
        }
        // With neither FILE nor --image, the image stays empty and the built-in one is inspected.
        o.mode = Mode::Inspect;
        return o;
    }
    // Only --inspect takes a bare argument. "kest-flash app.bin" stops here; were the name
    // ignored, the built-in image would be written instead of app.bin.
    if (!files.isEmpty())
        return error(QStringLiteral("unexpected argument '%1' (an image to write goes with --image)")
                         .arg(files.constFirst()));
    o.mode = Mode::Flash;
    return o;
}
