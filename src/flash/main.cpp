// kest-flash: updates one box from the command line with the update worker
// of the Kest Update window, for benches, scripts and test rigs.
#include "exitcodes.h"
#include "flashoptions.h"
#include "flashrun.h"
#include "imagefacts.h"
#include "imagereport.h"
#include "interruptwatch.h"
#include "jsonprogress.h"
#include "plainprogress.h"
#include "portlist.h"
#include "qtserialfacility.h"
#include "terminal.h"
#include "terminalprogress.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {

int inspect(const FlashOptions& options, QTextStream& out, QTextStream& err)
{
    const ImageFacts facts = ImageFacts::read(options.image.isEmpty() ? ImageFacts::built_in_path
                                                                      : options.image);
    if (!facts.usable()) {
        err << "kest-flash: " << facts.error << Qt::endl;
        return flashexit::usage;
    }
    if (options.json) {
        out << QJsonDocument(imagereport::json(facts)).toJson(QJsonDocument::Compact) << Qt::endl;
    } else {
        for (const QString& line : imagereport::text_lines(facts))
            out << line << '\n';
        out << Qt::flush;
    }
    return flashexit::ok;
}

std::unique_ptr<ProgressPresenter> presenter_for(const FlashOptions& options, QTextStream& out)
{
    if (options.json)
        return std::make_unique<JsonProgress>(out);
    if (is_terminal(stdout))
        return std::make_unique<TerminalProgress>(out);
    return std::make_unique<PlainProgress>(out);
}

int flash(const FlashOptions& options, QTextStream& out, QTextStream& err)
{
    // The image is checked before any port is touched: a bad one sends nothing.
    const QString path = options.image.isEmpty() ? ImageFacts::built_in_path : options.image;
    const ImageFacts facts = ImageFacts::read(path);
    if (!facts.usable()) {
        err << "kest-flash: " << facts.error << Qt::endl;
        return flashexit::usage;
    }

    // Discovery scans the system's ports as the window does, or only --port,
    // which may be a device the system list does not show.
    std::shared_ptr<SerialFacility> facility;
    if (options.port.isEmpty())
        facility = std::make_shared<QtSerialFacility>();
    else
        facility = std::make_shared<ExtraPortsFacility>(QStringList{options.port}, false);

    InterruptWatch watch;
    FlashRun run(path, facts.blocks(), facility, presenter_for(options, out), out, err);
    run.set_fast(options.fast);
    QObject::connect(&watch, &InterruptWatch::interrupted, &run, &FlashRun::interrupt);
    QObject::connect(&run, &FlashRun::finished, QCoreApplication::instance(), &QCoreApplication::exit);
    run.start();
    return QCoreApplication::exec();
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

    QTextStream out(stdout);
    QTextStream err(stderr);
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
        return inspect(options, out, err);
    case FlashOptions::Mode::Flash:
        break;
    }
    return flash(options, out, err);
}
