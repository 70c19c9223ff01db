#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The parent's side of the window figures: starts this program again in its
// window-probe mode as a child process and reads back what the probe printed.
namespace windowbench {

// The internal options of the child mode.
constexpr const char* probe_flag = "--window-probe";
constexpr const char* spawned_flag = "--spawned-at";
constexpr const char* port_flag = "--port";
constexpr const char* bare_flag = "--bare-window"; // with probe_flag: a bare Qt window instead

struct Probe
{
    QString error; // empty when the child ran to its end
    QMap<QString, QString> values;

    qint64 num(const QString& key) const; // -1 when missing
    // Time between two monotonic marks (ns), -1 when one is missing.
    qint64 span(const QString& from, const QString& to) const;
};

// A display the child can open: X11 or Wayland, or a platform named outright.
bool display_available();

// port empty: start-up only (first paint, then exit); otherwise a whole update
// against the box served on that device. extra_env: NAME=VALUE settings added
// to the child's environment.
// bare: start-up of a bare Qt window of the same size and flags, for reference.
Probe run_probe(const QString& port, int timeout_ms, const QStringList& extra_env = {}, bool bare = false);

} // namespace windowbench
