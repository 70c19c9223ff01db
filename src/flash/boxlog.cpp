#include "boxlog.h"

#include "outputfile.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTextStream>

namespace {

const QString log_suffix = QStringLiteral(".log");

} // namespace

BoxLog::BoxLog(std::shared_ptr<OutputFolder> folder_, QString name_, std::shared_ptr<OutputNotice> notice_)
    : folder(std::move(folder_))
    , wanted(std::move(name_))
    , name(wanted)
    , notice(std::move(notice_))
{
}

BoxLog::~BoxLog() = default;

QString BoxLog::path() const
{
    return folder->file_path(name);
}

void BoxLog::add(const QString& line)
{
    text += line.toUtf8();
    text += '\n';
    write();
}

bool BoxLog::write()
{
    QString why;
    // Nothing is written while the directory is away: a file in a directory
    // removed or moved takes writes that no one will read. The file is kept
    // for a directory that comes back.
    if (!folder->current(&why)) {
        notice->failed(why);
        return false;
    }
    // Removed or replaced under its name (by a link, say): written again
    // whole in a new file.
    if (file && !folder->holds(name, *file))
        file.reset();
    if (!file) {
        const QString stem = wanted.endsWith(log_suffix) ? wanted.chopped(log_suffix.size()) : wanted;
        file = folder->create_unique(stem, wanted.endsWith(log_suffix) ? log_suffix : QString(), &name, &why);
        if (!file) {
            name = wanted;
            notice->failed(why);
            return false;
        }
        written = 0;
    }
    if (written < text.size()) {
        written += file->write(text.constData() + written, text.size() - written, &why);
        if (written < text.size()) {
            notice->failed(why);
            return false;
        }
    }
    notice->written();
    return true;
}

LogDir::LogDir(QString dir_, QTextStream& err_)
    : dir(std::move(dir_))
    , folder(std::make_shared<OutputFolder>(dir, true))
    , notice(std::make_shared<OutputNotice>(QStringLiteral("the logs in %1").arg(dir), err_))
    , err(err_)
{
    QObject::connect(&timer, &QTimer::timeout, &timer, [this] { retry(); });
    timer.setInterval(retry_ms);
}

LogDir::~LogDir() = default;

std::shared_ptr<BoxLog> LogDir::open(const QString& file_name)
{
    return std::make_shared<BoxLog>(folder, file_name, notice);
}

QString LogDir::file_name(const QStringList& parts)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QStringList cleaned;
    for (QString part : parts) {
        if (part.isEmpty())
            continue;
        if (part.startsWith(QLatin1String("/dev/")))
            part = part.mid(5);
        part.replace(unsafe, QStringLiteral("_"));
        cleaned << part.left(max_part);
    }
    cleaned << QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    return cleaned.join(QLatin1Char('-')) + log_suffix;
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
