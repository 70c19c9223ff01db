#include "KestUpdate.h"
#include "fonts.h"
#include "platformsetup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The pictures and the firmware image live in a static library's resources.
    Q_INIT_RESOURCE(background);

    prefer_no_opengl_integration();
    enable_high_dpi_scaling();
    QApplication app(argc, argv);
    install_font_substitutions();

    MainWindow window;
    window.show();
    return app.exec();
}
