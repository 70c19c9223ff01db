/*
 * Tunes how Qt will start by writing environment variables and application attributes, which Qt
 * reads while the application object is made. A value the user gave in one of the variables looked
 * at here is left as it is. high_dpi_choice() only reads the environment, so the scaling decision
 * can be checked without changing the process; enable_high_dpi_scaling() then applies it.
 */
#include "platformsetup.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QtGlobal>

#include <algorithm>
#include <initializer_list>

void prefer_no_opengl_integration()
{
    const char* name = "QT_XCB_GL_INTEGRATION";
    if (!qEnvironmentVariableIsSet(name))
        qputenv(name, QByteArrayLiteral("none"));
}

bool skip_missing_session_bus(const QString& runtime_dir, const QString& path)
{
    const char* address = "DBUS_SESSION_BUS_ADDRESS";
    // Set but empty counts as unset here, unlike in prefer_no_opengl_integration(): an empty
    // address names no bus.
    if (!qEnvironmentVariableIsEmpty(address))
        return false;
    const QString runtime = runtime_dir.isEmpty() ? qEnvironmentVariable("XDG_RUNTIME_DIR") : runtime_dir;
    if (!runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus"))))
        return false;
    const QStringList dirs = (path.isEmpty() ? qEnvironmentVariable("PATH") : path)
                                 .split(QDir::listSeparator(), Qt::SkipEmptyParts);
    if (!QStandardPaths::findExecutable(QStringLiteral("dbus-launch"), dirs).isEmpty())
        return false;
    // This changes the process's own environment, so programs it starts later inherit it by
    // default.
    qputenv(address, QByteArrayLiteral("disabled:"));
    return true;
}

HighDpiChoice high_dpi_choice()
{
    const auto user_set = [](const char* name) { return qEnvironmentVariableIsSet(name); };
    const std::initializer_list<const char*> scaling = {"QT_ENABLE_HIGHDPI_SCALING", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                                        "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"};
    HighDpiChoice choice;
    // Being set is enough, whatever the value: QT_SCALE_FACTOR=1 alone makes this false, while
    // pass_through stays true.
    choice.scale_with_screen = std::none_of(scaling.begin(), scaling.end(), user_set);
    choice.pass_through = !user_set("QT_SCALE_FACTOR_ROUNDING_POLICY");
    return choice;
}

void enable_high_dpi_scaling()
{
    const HighDpiChoice choice = high_dpi_choice();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 always scales and always uses high-dpi pixmaps.
    if (choice.scale_with_screen)
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    // Kept outside the version check because the rounding policy applies under Qt 6 too.
    if (choice.pass_through)
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}
