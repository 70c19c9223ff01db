#pragma once

#include "outputnotice.h"

#include <QFile>
#include <QIODevice>

// kest-flash's standard output. A write that fails (its reader gone, as with
// `kest-flash … | head`, or its disk full) is an output that failed: said once
// on standard error, and its bytes dropped, so that the updates go on, the
// exit code stays theirs, and nothing piles up while no one reads.
class OutputStream : public QIODevice {
public:
    explicit OutputStream(QTextStream& err);

protected:
    qint64 readData(char* data, qint64 size) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    QFile file;
    OutputNotice notice;
};
