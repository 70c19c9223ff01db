#pragma once

#include <QString>
#include <QStringList>

// What one kest-flash run is asked to do, read from its command line.
struct FlashOptions
{
    enum class Mode { Flash, List, Inspect };

    Mode mode = Mode::Flash;
    QString port;  // --port: probe only this device; empty scans the system's ports
    QString image; // --image or the --inspect argument; empty means the built-in image
    bool json = false;
    bool fast = false; // --fast: each read ends when the box's reply is complete

    // How parsing ended: options to act on, or a text to print and an exit code.
    enum class Outcome { Run, Help, Version, Error };
    Outcome outcome = Outcome::Run;
    QString text; // the help or version text, or the error

    // Parses the program's arguments (program name first).
    static FlashOptions parse(const QStringList& arguments);
};
