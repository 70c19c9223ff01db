// kest-flash: updates boxes from the command line with the update worker of
// the Kest Update window, for benches, scripts, test rigs and stations.
#include "errorstream.h"
#include "interruptwatch.h"
#include "options.h"
#include "outputstream.h"
#include "programme.h"

#include <QCoreApplication>
#include <QTextStream>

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
    return Programme(options, out, err).exec();
}
