#pragma once

#include <QString>

// Call before the QApplication is made. The window draws nothing with
// OpenGL, but Qt's xcb platform sets up GLX at start anyway, which loads the
// system's OpenGL stack (under Xvfb, Mesa's software renderer: about 50 MiB
// resident and 150 ms of start-up). This turns that off unless the user has
// set QT_XCB_GL_INTEGRATION; other platforms ignore the variable.
void prefer_no_opengl_integration();

// Call before the QApplication is made. Qt's accessibility bridge asks for
// the D-Bus session bus as the first widget changes; where the environment
// names no bus and the user's bus socket ($XDG_RUNTIME_DIR/bus) is missing,
// the bus library forks dbus-launch to look for one, which without
// dbus-launch installed can only fail after a trip through every PATH entry.
// In exactly that case this tells the library there is no bus
// (DBUS_SESSION_BUS_ADDRESS=disabled:). A bus that exists is still found:
// one named in the environment, the user's socket, or one that dbus-launch
// can find. `runtime_dir` and `path` are the environment's (taken from it
// when empty); returns whether it said so.
bool skip_missing_session_bus(const QString& runtime_dir = QString(), const QString& path = QString());

// What enable_high_dpi_scaling() turns on, decided from the environment alone.
struct HighDpiChoice
{
    bool scale_with_screen = false; // Qt::AA_EnableHighDpiScaling
    bool pass_through = false;      // rounding policy PassThrough (125 % stays 1.25)
};

// The window's geometry is in pixels and its fonts in points, a look made at
// 96 dpi: only if Qt scales the whole window by the screen's dpi do 125 to
// 200 % desktops show it as designed instead of cutting its texts. Scaling
// follows the screen unless the user chose with QT_ENABLE_HIGHDPI_SCALING,
// QT_AUTO_SCREEN_SCALE_FACTOR, QT_SCALE_FACTOR or QT_SCREEN_SCALE_FACTORS;
// fractional factors are kept unless QT_SCALE_FACTOR_ROUNDING_POLICY is set.
HighDpiChoice high_dpi_choice();

// Call before the QApplication is made: applies high_dpi_choice() and lets
// pixmaps carry their device pixel ratio, so @2x pictures are used.
void enable_high_dpi_scaling();
