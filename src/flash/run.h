#pragma once

// One update from the command line.
#include "progress.h"
#include "updateplan.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

class BoxLog;
class EventBatch;
class MySerial;
class PortList;
class QTextStream;
class SerialFacility;

// One update: starts the update worker, hands its events to a presenter,
// stops it on request, and once it has finished releases it (closing its
// port) and has the presenter say how the update ended.
class FlashRun : public QObject
{
    Q_OBJECT

public:
    // `image` is the image file's bytes, read once: the worker prepares these
    // very bytes. `blocks` is the prepared image's block count, for telling
    // which block is being written.
    FlashRun(const QByteArray& image, int blocks, std::shared_ptr<SerialFacility> facility,
             std::unique_ptr<ProgressPresenter> presenter, QTextStream& err,
             QObject* parent = nullptr);
    ~FlashRun() override;

    // The one port the facility offers: its failure to find a box is then
    // explained, a box gone from `ports` (the system's by default) is said to
    // have been unplugged, and with `label` the --fast hint starts with it.
    void set_port(const QString& port, bool label, std::shared_ptr<const PortList> ports = nullptr);
    // The port was seen to go away while the box was being updated.
    void port_left() { left = true; }
    // Writes every event with its time and the outcome to this log.
    void set_log(std::shared_ptr<BoxLog> log);
    const std::shared_ptr<BoxLog>& box_log() const { return log_file; }

    // Fast mode for the worker (see MySerial::set_fast); call before start().
    void set_fast(bool on);
    // Update (the default) or verify (see MySerial::set_mode); call before start().
    void set_mode(updateplan::Mode mode);
    void start();
    // Asks the worker to stop at its next attempt or pause.
    void interrupt();

    // Once finished: how it ended.
    bool complete() const { return complete_; } // updated, or with --verify: holds the image
    bool not_held() const { return not_held_; } // --verify: the box refused the image's checksum
    bool no_box() const { return no_box_; }     // nothing answered the probe
    bool interrupted() const { return interrupting; }
    bool pulled() const { return pulled_; }     // failed because the box was unplugged
    QString step() const { return tracker.step(); } // the last step begun: for a failure, the one that failed
    QString outcome() const { return outcome_; } // "update complete", "box holds this image" or the failure in words
    qint64 elapsed_ms() const { return elapsed_; }

signals:
    void finished(int exit_code);

private:
    void on_state(const QString& name, int value, qint64 at_ms);
    void on_final(int value);
    QString failure() const; // the failure in words, while the worker is still held
    bool unplugged() const;
    void log(const QString& what);
    void log_at(qint64 ms, const QString& what);

    // Declared before the worker, so that it outlives the worker's thread.
    std::unique_ptr<EventBatch> events;
    std::unique_ptr<MySerial> worker;
    std::unique_ptr<ProgressPresenter> presenter;
    std::shared_ptr<BoxLog> log_file;
    ProgressTracker tracker;
    QElapsedTimer clock;
    QTextStream& err;
    QString port;
    std::shared_ptr<const PortList> ports;
    bool left = false;
    bool pulled_ = false;
    bool label = false;
    bool interrupting = false;
    bool complete_ = false;
    bool not_held_ = false;
    updateplan::Mode mode = updateplan::Mode::update;
    bool no_box_ = false;
    QString outcome_;
    qint64 elapsed_ = 0;
    bool fast = false;
};
