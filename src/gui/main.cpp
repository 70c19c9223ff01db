/*
 * Creates the application before the window, because no widget can exist without it.
 */
#include "KestUpdate.h"
#include "windowstart.h"

int main(int argc, char* argv[])
{
    const auto app = windowstart::application(argc, argv);
    MainWindow window;
    window.show();
    return app->exec();
}
