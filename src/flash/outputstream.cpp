/*
 * Passes each write unbuffered to descriptor 1 and tells the notice whether all of it went
 * through.
 */
#include "outputstream.h"

OutputStream::OutputStream(QTextStream& err)
    : notice(QStringLiteral("the standard output"), err)
{
    file.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 OutputStream::readData(char*, qint64)
{
    return -1;
}

qint64 OutputStream::writeData(const char* data, qint64 size)
{
    if (file.write(data, size) == size)
        notice.written();
    else
        notice.failed(file.errorString());
    // Reports full success even after a failure, so callers carry on.
    return size;
}
