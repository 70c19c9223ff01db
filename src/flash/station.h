#pragma once

#include "boxsetup.h"
#include "outcomes.h"
#include "portslot.h"
#include "ports.h"
#include "updateplan.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <map>
#include <memory>

class BoxLog;
class LogDir;
class PortWatch;
class QTextStream;
class WatchClock;

// Several boxes at once: one update worker per port, all running together,
// each reporting through its own presenter; at the end a summary with one
// line per port and the totals, and the exit code for all of them.
//
// Watching, it expects a box that acknowledged its restart back: a USB box
// starting its new firmware is enumerated again. Its first appearance within
// the restart window that proves to be that box (its USB serial number on
// any watched port, or its USB location under another name) is sent nothing
// and reported as back, not updated again. Without serial numbers, a box
// pulled before it came back and another plugged into the same port within
// the window look the same: that appearance is not updated and is an outcome
// of its own, which asks the operator to plug a new box in again and fails
// the run. A box whose port stayed present is reported so at the window's
// end. Only then, or once it is back, is the operator told to unplug it.
// A window of 0 takes every appearance for a new box.
class Station : public QObject
{
    Q_OBJECT

public:
    using Setup = BoxSetup;
    using Restart = outcomes::Restart;

    // One port's update as the summary shows it.
    struct Result
    {
        int started = 0; // the order the updates began in, which the summary keeps
        QString port;
        QString serial; // USB serial number, empty when unknown
        QString outcome;
        qint64 ms = 0;
        bool complete = false;
        bool not_held = false; // --verify: the box refused the image's checksum
        bool no_box = false;
        bool interrupted = false;
        Restart restart = Restart::none; // not an update: the box's restart, as seen
    };

    Station(Setup setup, QTextStream& out, QTextStream& err, QObject* parent = nullptr);
    ~Station() override;

    // Updates the boxes on these ports at once; finished() follows the last.
    void flash_all(const QStringList& ports);
    // Updates each box as its port appears, until interrupted; the station
    // goes by the watch's clock.
    void watch(std::unique_ptr<PortWatch> watcher);
    // Ctrl-C, SIGTERM, SIGHUP: stops the running workers, or ends an idle watch at once.
    void interrupt();

    const QVector<Result>& results() const { return done; }

signals:
    void finished(int exit_code);

private:
    void flash(const PresentPort& port);
    void on_appeared(const PresentPort& port, qint64 settled_ms);
    void on_gone(const QString& port);
    void on_run_finished(const QString& port, int code);
    // A box expected back that `port`, seen at `seen_ms`, proves to be: told
    // as seen and no longer expected. False when it is none.
    bool welcome_back(const PresentPort& port, qint64 seen_ms);
    void expect_back(PortSlot& slot, std::shared_ptr<BoxLog> log, qint64 run_ms);
    void restart_window_over(const QString& port, int id);
    void restart_seen(const ExpectedBox& box, const PresentPort& port, Restart how, qint64 ms);
    void record(const Result& r);
    PortSlot* slot_of(const QString& port); // none while nothing is known of it
    void drop_if_idle(const QString& port);
    bool updating() const;
    void finish();
    // How the finished updates came out, each counted once.
    struct Totals
    {
        int updated = 0; // with --verify: boxes that hold the image
        int not_held = 0;
        int failed = 0;
        int no_box = 0; // a port without a box where that is no failure
        int interrupted = 0;
        int back = 0; // boxes back after their restart
        int back_or_other = 0;
        int stayed = 0;
    };
    Totals totals() const;
    void print_summary(const Totals& t);
    bool verifying() const { return setup.mode == updateplan::Mode::verify; }
    // A watching station with a restart window waits for each updated box to come back.
    bool expects_restarts() const { return watcher && setup.restart_window.count() > 0; }

    Setup setup;
    QTextStream& out;
    QTextStream& err;
    std::unique_ptr<PortWatch> watcher;
    std::unique_ptr<LogDir> logs; // with --log
    int logs_lost = 0;
    std::shared_ptr<WatchClock> clock; // the watch's, once watching
    std::map<QString, PortSlot> port_slots; // by port name, while anything is known of the port
    int next_restart_id = 0;
    int next_start = 0;
    QVector<Result> done;
    bool interrupting = false;
    bool ended = false;
};
