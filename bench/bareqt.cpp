// A bare Qt program: makes its application object and returns. Its start and
// end are what any Qt program pays before and after its own work; the
// station part sets kest-flash's CPU beside it.
#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    return 0;
}
