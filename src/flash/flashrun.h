#pragma once

#include "progresstracker.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

class MySerial;
class ProgressPresenter;
class QTextStream;
class SerialFacility;

// One update from the command line: starts the update worker, hands its
// events to a presenter, stops it on request, and once it has finished
// releases it (closing its port) and says how the update ended.
class FlashRun : public QObject
{
    Q_OBJECT

public:
    // `blocks` is the prepared image's block count, for telling which block
    // is being written; the worker reads and prepares `image_path` itself.
    FlashRun(const QString& image_path, int blocks, std::shared_ptr<SerialFacility> facility,
             std::unique_ptr<ProgressPresenter> presenter, QTextStream& out, QTextStream& err,
             QObject* parent = nullptr);
    ~FlashRun() override;

    // Fast mode for the worker (see MySerial::set_fast); call before start().
    void set_fast(bool on);
    void start();
    // Asks the worker to stop at its next attempt or pause.
    void interrupt();

signals:
    void finished(int exit_code);

private:
    void on_state(const QString& name, int value);
    void on_final(int value);

    std::unique_ptr<MySerial> worker;
    std::unique_ptr<ProgressPresenter> presenter;
    ProgressTracker tracker;
    QElapsedTimer clock;
    QTextStream& out;
    QTextStream& err;
    bool interrupting = false;
    bool fast = false;
};
