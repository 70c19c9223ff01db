#pragma once

// --log: each box's file of events and outcome, kept whole while its
// directory is gone, unwritable or full.
#include "outputnotice.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>

class QTextStream;

// One box's log. Its text is kept in memory (a few kilobytes per update) so
// that a file lost with its directory is written again whole, from the
// start, as soon as the directory can be made again; until then each line
// tries once more.
class BoxLog
{
public:
    BoxLog(QString path, std::shared_ptr<OutputNotice> notice);

    void add(const QString& line);
    // Writes what is still unwritten; true when the file holds the whole text.
    bool write();
    QString path() const { return path_; }

private:
    QString path_;
    std::shared_ptr<OutputNotice> notice;
    QFile file;
    QByteArray text;
    qint64 written = 0; // bytes of `text` in the file
};

// The directory of --log: makes each box's log, and keeps the logs of boxes
// that ended before their file could be written, trying them again every few
// seconds and once more at the end. The trouble is said once for the
// directory, not once per box.
class LogDir
{
public:
    static constexpr int retry_ms = 2000;
    static constexpr int max_held = 1000; // unwritten logs of ended boxes kept for a later try

    LogDir(QString dir, QTextStream& err);

    std::shared_ptr<BoxLog> open(const QString& file_name);
    // The box's run has ended: its log is kept until written whole.
    void ended(std::shared_ptr<BoxLog> log);
    // The last try, at the end of the run: says on standard error which logs
    // are lost, and gives their number.
    int finish();

    QString path() const { return dir; }

private:
    void retry();

    QString dir;
    std::shared_ptr<OutputNotice> notice;
    QVector<std::shared_ptr<BoxLog>> held;
    QStringList lost;
    QTextStream& err;
    QTimer timer;
};
