#pragma once

#include <QFile>
#include <QIODevice>

// kest-flash's standard error. Under systemd, where stderr is the journal's
// stream, every line written goes with the error priority ("<3>", which the
// journal reads as the line's priority and strips), so that a station's
// failures stand apart from its progress on stdout (`journalctl -p err`).
// Anywhere else the bytes pass unchanged.
class ErrorStream : public QIODevice {
public:
    ErrorStream();

protected:
    qint64 readData(char* data, qint64 size) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    QFile file;
    QByteArray prefix;
    bool line_start = true;
};
