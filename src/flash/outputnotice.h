#pragma once

// An output of kest-flash (the logs, the metrics file) that may stop being
// writable while boxes are being updated: the trouble is said on standard
// error once as it begins, and once as it ends, never per line or per box.
#include <QString>

class QTextStream;

class OutputNotice
{
public:
    // `what` names the output in the messages: "the log /var/log/kest/x.log".
    OutputNotice(QString what, QTextStream& err);

    // A write failed, for `why`; said when the output was fine until now.
    void failed(const QString& why);
    // A write went through; said when the output had failed.
    void written();
    bool failing() const { return failing_; }

private:
    QString what;
    QTextStream& err;
    bool failing_ = false;
};
