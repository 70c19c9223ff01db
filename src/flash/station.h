#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "updateplan.h"

#include <functional>
#include <memory>

class FlashRun;
class LogDir;
class MetricsFile;
class PortWatch;
class ProgressPresenter;
class QTextStream;

// Several boxes at once: one update worker per port, all running together,
// each reporting through its own presenter; at the end a summary with one
// line per port and the totals, and the exit code for all of them.
class Station : public QObject
{
    Q_OBJECT

public:
    using PresenterFor = std::function<std::unique_ptr<ProgressPresenter>(const QString& port)>;

    struct Setup
    {
        QByteArray image; // the image file's bytes, read once
        int blocks = 0;
        bool fast = false; // --fast for every worker
        updateplan::Mode mode = updateplan::Mode::update; // --verify: every box is verified
        PresenterFor presenter_for;
        bool json = false;        // the summary as one JSON object
        bool no_box_fails = true; // false for --all and --watch: a port without a box is no failure
        QString log_dir;          // empty: no logs
        MetricsFile* metrics = nullptr; // told as each box starts and ends; none without --metrics
    };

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
    };

    Station(Setup setup, QTextStream& out, QTextStream& err, QObject* parent = nullptr);
    ~Station() override;

    // Updates the boxes on these ports at once; finished() follows the last.
    void flash_all(const QStringList& ports);
    // Updates each box as its port appears, until interrupted.
    void watch(std::unique_ptr<PortWatch> watcher);
    // Ctrl-C: stops the running workers, or ends an idle watch at once.
    void interrupt();

    const QVector<Result>& results() const { return done; }

signals:
    void finished(int exit_code);

private:
    void flash(const QString& port);
    void on_run_finished(const QString& port, int code);
    void finish();
    // How the finished updates came out, each counted once.
    struct Totals
    {
        int updated = 0; // with --verify: boxes that hold the image
        int not_held = 0;
        int failed = 0;
        int no_box = 0; // a port without a box where that is no failure
        int interrupted = 0;
    };
    Totals totals() const;
    void print_summary(const Totals& t);
    static QString log_name(const QString& port, const QString& serial);
    bool verifying() const { return setup.mode == updateplan::Mode::verify; }

    Setup setup;
    QTextStream& out;
    QTextStream& err;
    std::unique_ptr<PortWatch> watcher;
    std::unique_ptr<LogDir> logs; // with --log
    int logs_lost = 0;
    QMap<QString, FlashRun*> running; // owned: children of this object
    QMap<QString, QString> serials;
    QMap<QString, int> started;
    int next_start = 0;
    QVector<Result> done;
    bool interrupting = false;
    bool ended = false;
};
