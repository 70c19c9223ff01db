#pragma once

// --log: each box's file of events and outcome, kept whole while its
// directory is gone, unwritable or full.
#include "outputnotice.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <memory>

class OutputFile;
class OutputFolder;
class QTextStream;

// One box's log. Its text is kept in memory (a few kilobytes per update) so
// that a file lost with its directory, or removed or replaced under its name,
// is written again whole, from the start, in a file made new, as soon as the
// directory can be had again; until then each line tries once more. A
// directory that comes back with the file in it takes the rest in that file.
class BoxLog
{
public:
    // `name`: the file's name in `folder`; a name taken by something else is
    // left alone, and the log made under another.
    BoxLog(std::shared_ptr<OutputFolder> folder, QString name, std::shared_ptr<OutputNotice> notice);
    ~BoxLog();

    void add(const QString& line);
    // Writes what is still unwritten; true when the file holds the whole text.
    bool write();
    QString path() const; // where the log is, or would be made now

private:
    std::shared_ptr<OutputFolder> folder;
    QString wanted; // the name asked for
    QString name;   // the name its file got
    std::shared_ptr<OutputNotice> notice;
    std::unique_ptr<OutputFile> file;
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
    static constexpr int max_part = 64;   // characters of a port name or serial number in a log's name

    LogDir(QString dir, QTextStream& err);
    ~LogDir();

    std::shared_ptr<BoxLog> open(const QString& file_name);
    // The box's run has ended: its log is kept until written whole.
    void ended(std::shared_ptr<BoxLog> log);
    // The last try, at the end of the run: says on standard error which logs
    // are lost, and gives their number.
    int finish();

    QString path() const { return dir; }

    // A log's name: its parts (a port name without /dev/, a USB serial number,
    // each as the system or the box gave it) cleaned down to letters, digits,
    // dots, dashes and underscores, then the time to the millisecond.
    static QString file_name(const QStringList& parts);

private:
    void retry();

    QString dir;
    std::shared_ptr<OutputFolder> folder;
    std::shared_ptr<OutputNotice> notice;
    QVector<std::shared_ptr<BoxLog>> held;
    QStringList lost;
    QTextStream& err;
    QTimer timer;
};
