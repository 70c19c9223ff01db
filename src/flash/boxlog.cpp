/*
 * Writes logs to files and keeps their text in memory, so that a failed write can be made up
 * later. BoxLog appends each line to its text and writes whatever the file still lacks. LogDir
 * holds ended logs that could not be completed, retries them on a timer, and in finish tries once
 * more and reports those that were lost.
 */
#include "boxlog.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

BoxLog::BoxLog(QString path, std::shared_ptr<OutputNotice> notice_)
    : path_(std::move(path))
    , notice(std::move(notice_))
    , file(path_)
{
}

void BoxLog::add(const QString& line)
{
    text += line.toUtf8();
    text += '\n';
    write();
}

bool BoxLog::write()
{
    // A file whose directory was removed or replaced still takes writes that
    // no one will read: its name must still lead to it.
    if (file.isOpen() && !QFileInfo::exists(path_))
        file.close();
    if (!file.isOpen()) {
        QDir().mkpath(QFileInfo(path_).absolutePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            notice->failed(file.errorString());
            return false;
        }
        // The file was just truncated, so the whole text goes out again, earlier lines included.
        written = 0;
    }
    while (written < text.size()) {
        const qint64 n = file.write(text.constData() + written, text.size() - written);
        if (n <= 0) {
            notice->failed(file.errorString());
            return false;
        }
        written += n;
    }
    notice->written();
    return true;
}

LogDir::LogDir(QString dir_, QTextStream& err_)
    : dir(std::move(dir_))
    , notice(std::make_shared<OutputNotice>(QStringLiteral("the logs in %1").arg(dir), err_))
    , err(err_)
{
    QObject::connect(&timer, &QTimer::timeout, &timer, [this] { retry(); });
    timer.setInterval(retry_ms);
}

std::shared_ptr<BoxLog> LogDir::open(const QString& file_name)
{
    return std::make_shared<BoxLog>(QDir(dir).filePath(file_name), notice);
}

void LogDir::ended(std::shared_ptr<BoxLog> log)
{
    // A box's log may end twice: after its update, and with its restart.
    if (log->write() || held.contains(log))
        return;
    // At the limit the oldest held log gives way; its path is kept for the report in finish.
    if (held.size() >= max_held)
        lost << held.takeFirst()->path();
    held.append(std::move(log));
    timer.start();
}

void LogDir::retry()
{
    // The index never advances: removing an entry moves the next one into its place.
    for (int i = 0; i < held.size();) {
        if (held.at(i)->write())
            held.removeAt(i);
        else
            return; // the directory still fails: the rest would too
    }
    timer.stop();
}

int LogDir::finish()
{
    retry();
    // A retry that fails returns with the timer still running.
    timer.stop();
    for (const auto& log : qAsConst(held))
        lost << log->path();
    held.clear();
    if (lost.size() == 1)
        err << "kest-flash: the log " << lost.constFirst() << " could not be written" << Qt::endl;
    else if (lost.size() > 1)
        err << "kest-flash: " << lost.size() << " logs could not be written in " << dir << Qt::endl;
    // Counts the logs dropped at the limit as well as those still held at the end.
    return int(lost.size());
}
