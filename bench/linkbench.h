#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Runs of the update worker (MySerial) on the real QtSerialPort facility,
// against boxes served on pseudo-terminals, with every progress event timed
// on the worker's thread as it is emitted.
namespace linkbench {

struct Event
{
    QString name;
    int value = 0;
    qint64 at_ns = 0; // since the worker was started
};

struct Run
{
    QVector<Event> events;
    qint64 wall_ns = 0; // start() to the end of the worker's thread
    bool finished = false; // false: the worker had to be stopped after the time limit

    // Time of the first event named `name`, -1 when there was none.
    qint64 first(const QString& name) const;
    // The final event's value, -1 when there was none.
    int result() const;
    // The rules every update keeps that its events broke, one line each, for
    // an image of `blocks` blocks (0: not known); empty when it kept them.
    QStringList broken(int blocks) const;
};

enum class Until {
    End,       // the whole update
    Discovery, // stop the worker as soon as it announces the boot step
};

// fast: the worker in kest-flash's --fast mode.
Run run_worker(const QStringList& ports, Until until, bool fast = false);

// Mean duration of `reads` reads of up to 256 bytes, with the worker's read
// time-out, on a port where nothing arrives: the least any exchange costs.
// -1 when the port cannot be opened or a read fails.
double empty_read_ns(const QString& device, int reads);

} // namespace linkbench
