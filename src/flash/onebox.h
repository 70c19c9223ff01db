#pragma once

// One box from the command line: kest-flash without --all, --watch or a
// second --port.
#include "boxsetup.h"

#include <QObject>
#include <QString>

#include <memory>

class FlashRun;
class LogDir;
class QTextStream;

// One box, set up as a station's boxes are and stopped and ended as a
// station is, without a station's port labels and summary: found by
// discovery over the system's ports, or on the one --port, which may be a
// device the system list does not show. Its log is named after the program;
// the metrics hear of it as it starts and ends.
class OneBox : public QObject
{
    Q_OBJECT

public:
    // Of `setup`, the station's summary settings (json, restart_window) do not apply.
    OneBox(BoxSetup setup, QTextStream& err, QObject* parent = nullptr);
    ~OneBox() override;

    // Updates the box on `port`, or the one discovery finds when empty;
    // finished() follows.
    void flash(const QString& port);
    // Ctrl-C, SIGTERM, SIGHUP: stops the worker at its next attempt or pause.
    void interrupt();

signals:
    void finished(int exit_code);

private:
    void on_run_finished(int code);

    BoxSetup setup;
    QTextStream& err;
    std::unique_ptr<LogDir> logs; // with --log
    std::unique_ptr<FlashRun> run;
};
