#pragma once

#include "progresspresenter.h"

#include <QString>

class QTextStream;

// Progress for scripts: every event as one compact JSON object on its own
// line, {"event":"write","value":13}, flushed at once; with several boxes at
// once each object also names its port: {"port":"/dev/ttyACM0",...}.
class JsonProgress : public ProgressPresenter
{
public:
    explicit JsonProgress(QTextStream& out, const QString& port = QString());

    void show(const ProgressTracker& tracker) override;
    void end(int value) override;
    bool reserves_stdout() const override { return true; }

private:
    void print(const QString& name, int value);

    QTextStream& out;
    QString port;
};
