// kest-demo: the updater's own window, built with a port list that offers one
// more port, such as the pseudo-terminal of kest-boxsim, so a complete update
// can be watched without a box. The updater itself lists only system ports.
#include "KestUpdate.h"
#include "systemserialfacility.h"
#include "windowstart.h"

#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char* argv[])
{
    const auto app = windowstart::application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kest-demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Kest Update window with DEV offered as a serial port (see scripts/demo.sh)."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("port"), QStringLiteral("Offer DEV to discovery."), QStringLiteral("DEV")});
    parser.addOption({QStringLiteral("with-system-ports"), QStringLiteral("Offer the system's ports too, first.")});
    parser.process(*app);
    if (!parser.isSet(QStringLiteral("port"))) {
        std::fputs("kest-demo: --port DEV is required\n", stderr);
        return 2;
    }

    MainWindow window;
    window.set_facility(std::make_shared<ExtraPortsFacility>(
        QStringList{parser.value(QStringLiteral("port"))}, parser.isSet(QStringLiteral("with-system-ports"))));
    window.show();
    return app->exec();
}
