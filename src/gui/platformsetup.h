#pragma once

// Call before the QApplication is made. The window draws nothing with
// OpenGL, but Qt's xcb platform sets up GLX at start anyway, which loads the
// system's OpenGL stack (under Xvfb, Mesa's software renderer: about 50 MiB
// resident and 150 ms of start-up). This turns that off unless the user has
// set QT_XCB_GL_INTEGRATION; other platforms ignore the variable.
void prefer_no_opengl_integration();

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
