#pragma once

// kest-flash's command line: what one run is asked to do, and the exit codes
// it answers with.
#include "ports.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// Exit codes of kest-flash, for the scripts that run it.
namespace flashexit {

constexpr int ok = 0;           // every box asked for was updated (with --verify: holds the image), or --list / --inspect done
constexpr int failed = 1;       // at least one update or verify failed (or --all did nothing)
constexpr int usage = 2;        // bad option, unusable image or unwritable file; no port touched
constexpr int interrupted = 130; // Ctrl-C, SIGTERM or SIGHUP (128 + SIGINT, as shells report Ctrl-C)

} // namespace flashexit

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
};
