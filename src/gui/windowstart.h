#pragma once

#include <QApplication>

#include <functional>
#include <memory>

// How every program that shows the window starts it: the updater, the demo,
// the benchmark's window child and the window tests, so that what the tests
// and the benchmark see is what users run.
namespace windowstart {

// The updater's look, fonts substituted as the window expects; or a plain Qt
// application, the benchmark's reference for a bare window.
enum class Look { updater, plain };

// Registers the resource bundle (pictures, firmware image), sets up the
// platform as it must be before the application exists (no OpenGL
// integration, no search for a session bus there is none of, high-dpi
// scaling), makes the application and, for the
// updater's look, substitutes fonts. `argc` must outlive the application.
// `made`, when given, runs just after the application is made and before the
// fonts: the benchmark times the two apart.
std::unique_ptr<QApplication> application(int& argc, char** argv, Look look = Look::updater,
                                          const std::function<void()>& made = {});

} // namespace windowstart
