#include "errorstream.h"

#include <QFileInfo>
#include <QString>

namespace {

// systemd names the journal's stream in JOURNAL_STREAM as "device:inode".
// stderr is that stream only while its inode matches: a program started with
// stderr sent elsewhere inherits the variable all the same. Linux shows the
// inode of a socket held open as /proc/self/fd/N -> "socket:[inode]"; without
// /proc nothing matches and nothing is marked.
bool stderr_is_journal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const int colon = stream.indexOf(':');
    if (colon < 0 || colon + 1 == stream.size())
        return false;
    const QString socket = QStringLiteral("socket:[%1]").arg(QString::fromLatin1(stream.mid(colon + 1)));
    return QFileInfo(QStringLiteral("/proc/self/fd/2")).symLinkTarget().endsWith(QLatin1Char('/') + socket);
}

} // namespace

ErrorStream::ErrorStream()
{
    if (stderr_is_journal())
        prefix = QByteArrayLiteral("<3>");
    file.open(2, QIODevice::WriteOnly | QIODevice::Unbuffered);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 ErrorStream::readData(char*, qint64)
{
    return -1;
}

// A write that fails (the reader gone, the terminal hung up) has nowhere to
// be said: its bytes are dropped, so that the run goes on and nothing piles up.
qint64 ErrorStream::writeData(const char* data, qint64 size)
{
    if (prefix.isEmpty()) {
        file.write(data, size);
        return size;
    }
    QByteArray marked;
    marked.reserve(int(size) + prefix.size());
    for (qint64 i = 0; i < size; ++i) {
        if (line_start)
            marked += prefix;
        marked += data[i];
        line_start = data[i] == '\n';
    }
    file.write(marked);
    return size;
}
