#pragma once

// kest-flash's command line: what one run is asked to do.
#include "ports.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>

// One option of kest-flash's command line, as the parser and --help (and so
// the manual page made from it) read it.
struct FlashOption
{
    QString name;  // without the leading dashes
    QString value; // the argument's name in --help; empty for a switch
    QString help;
};

// What one kest-flash run is asked to do, read from its command line.
struct FlashOptions
{
    enum class Mode { Flash, List, Inspect };

    Mode mode = Mode::Flash;
    QStringList ports;       // --port, repeatable: the box on each; none scans the system's ports
    bool all = false;        // --all: every box that answers on the system's ports
    bool watch = false;      // --watch: update each box as its port appears
    QList<UsbMatch> matches; // --match: restricts --all and --watch
    QString log_dir;         // --log: one file per box
    QString metrics;         // --metrics: the station's counts for Prometheus; empty: none
    QString image;           // --image or the --inspect argument; empty means the built-in image
    bool json = false;
    bool fast = false; // --fast: each read ends when the box's reply is complete
    bool verify = false; // --verify: ask each box whether it holds the image; nothing erased or written
    // --restart-window: how long after a box acknowledged its restart its
    // first appearance is taken for that box coming back, not a new box.
    static constexpr std::chrono::milliseconds default_restart_window{10000};
    std::chrono::milliseconds restart_window = default_restart_window;

    // How parsing ended: options to act on, or a text to print and an exit code.
    enum class Outcome { Run, Help, Version, Error };
    Outcome outcome = Outcome::Run;
    QString text; // the help or version text, or the error

    // More than one box may be in play: each port's lines carry its name,
    // and a summary ends the run.
    bool station() const { return all || watch || ports.size() > 1; }

    // Parses the program's arguments (program name first).
    static FlashOptions parse(const QStringList& arguments);

    // The options, in the order --help lists them.
    static const QVector<FlashOption>& table();
};
