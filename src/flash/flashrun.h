#pragma once

#include "progresstracker.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

class MySerial;
class ProgressPresenter;
class QFile;
class QTextStream;
class SerialFacility;

// One update from the command line: starts the update worker, hands its
// events to a presenter, stops it on request, and once it has finished
// releases it (closing its port) and says how the update ended.
class FlashRun : public QObject
{
    Q_OBJECT

public:
    // `image` is the image file's bytes, read once: the worker prepares these
    // very bytes. `blocks` is the prepared image's block count, for telling
    // which block is being written. A non-empty `port` names the one port the
    // facility offers: its failure to find a box is then explained, and the
    // outcome line starts with it when `label_outcome` is set.
    FlashRun(const QByteArray& image, int blocks, std::shared_ptr<SerialFacility> facility,
             std::unique_ptr<ProgressPresenter> presenter, QTextStream& out, QTextStream& err,
             QObject* parent = nullptr);
    ~FlashRun() override;

    void set_port(const QString& port, bool label_outcome);
    // Writes every event with its time and the outcome to this file.
    void set_log(const QString& path);

    // Fast mode for the worker (see MySerial::set_fast); call before start().
    void set_fast(bool on);
    void start();
    // Asks the worker to stop at its next attempt or pause.
    void interrupt();

    // Once finished: how it ended.
    bool complete() const { return complete_; }
    bool no_box() const { return no_box_; }     // nothing answered the probe
    QString outcome() const { return outcome_; } // "update complete" or the failure in words
    qint64 elapsed_ms() const { return elapsed_; }

signals:
    void finished(int exit_code);

private:
    void on_state(const QString& name, int value);
    void on_final(int value);
    QString failure() const; // the failure in words, while the worker is still held
    void log(const QString& what);

    std::unique_ptr<MySerial> worker;
    std::unique_ptr<ProgressPresenter> presenter;
    std::unique_ptr<QFile> log_file;
    ProgressTracker tracker;
    QElapsedTimer clock;
    QTextStream& out;
    QTextStream& err;
    QString port;
    bool label_outcome = false;
    bool interrupting = false;
    bool complete_ = false;
    bool no_box_ = false;
    QString outcome_;
    qint64 elapsed_ = 0;
    bool fast = false;
};
