#pragma once

#include "progresspresenter.h"

class QTextStream;

// Progress for scripts: every event as one compact JSON object on its own
// line, {"event":"write","value":13}, flushed at once.
class JsonProgress : public ProgressPresenter
{
public:
    explicit JsonProgress(QTextStream& out);

    void show(const ProgressTracker& tracker) override;
    void end(int value) override;
    bool reserves_stdout() const override { return true; }

private:
    void print(const QString& name, int value);

    QTextStream& out;
};
