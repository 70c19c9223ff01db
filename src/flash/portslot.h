#pragma once

// One port as a station knows it.
#include "outcomes.h"
#include "ports.h"

#include <QString>
#include <QVector>

#include <memory>
#include <optional>

class BoxLog;
class FlashRun;

// A box that was updated and acknowledged its restart: expected back within
// the restart window, on its port or, known by its USB serial number or
// location, on another.
struct ExpectedBox
{
    int id = 0;
    PresentPort updated;         // its port as seen when its update began
    std::shared_ptr<BoxLog> log; // its update's log, which the restart is added to
    qint64 acked_ms = 0;         // on the station's clock
    qint64 run_ms = 0;           // its update's time, where the log's times go on from
    bool left = false;           // its port went away since its update began

    // What a port appearing now is to this box: the box back, the box back
    // or another plugged in in its place, or none of its business.
    outcomes::Restart recognise(const PresentPort& port) const;
};

// Everything a station knows about one port: the update on it, an appearance
// held back until that update has ended, and the boxes updated on it that
// are expected back. The station keeps a slot while any of these is there.
class PortSlot
{
public:
    // The port appeared again while its last box's update was still ending.
    struct Waiting
    {
        PresentPort port;
        qint64 seen_ms = 0; // on the station's clock
    };

    explicit PortSlot(QString name);
    ~PortSlot();
    PortSlot(const PortSlot&) = delete;
    PortSlot& operator=(const PortSlot&) = delete;

    // `run` is a child of the station as well, so that a run that has ended
    // but is not deleted yet goes with the station.
    void begin(std::unique_ptr<FlashRun> run, const PresentPort& seen, int started);
    // The run has said it finished; it is deleted once that signal is done.
    void end();
    // The port went away: its box, updated or updated before, was pulled or restarts.
    void gone();
    std::optional<ExpectedBox> take_expected(int id);

    bool updating() const { return bool(run_); }
    FlashRun& run() const { return *run_; } // while updating
    bool idle() const { return !run_ && !waiting && expected.isEmpty(); }

    const QString name;
    // Of the update under way, or the last one.
    PresentPort seen;  // the port as seen when it began
    int started = 0;   // the order the updates began in, which the summary keeps
    bool left = false; // the port went away while its box was updated

    std::optional<Waiting> waiting;
    // Mostly one; more where a box was pulled after its update and another
    // updated here while the first may still come back elsewhere.
    QVector<ExpectedBox> expected;

private:
    std::unique_ptr<FlashRun> run_;
};
