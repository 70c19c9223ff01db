#pragma once

// Call before the QApplication is made. The window draws nothing with
// OpenGL, but Qt's xcb platform sets up GLX at start anyway, which loads the
// system's OpenGL stack (under Xvfb, Mesa's software renderer: about 50 MiB
// resident and 150 ms of start-up). This turns that off unless the user has
// set QT_XCB_GL_INTEGRATION; other platforms ignore the variable.
void prefer_no_opengl_integration();
