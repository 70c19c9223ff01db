#pragma once

#include "progresspresenter.h"

#include <QElapsedTimer>
#include <QString>

#include <optional>

class QTextStream;

// One live line on a terminal, redrawn with '\r': a bar, the percent, the
// step in words and, while blocks are written, the time left.
class TerminalProgress : public ProgressPresenter
{
public:
    explicit TerminalProgress(QTextStream& out);

    void show(const ProgressTracker& tracker) override;
    void end(int value) override;

    // The line for a tracker's state; ms_left as ProgressTracker::ms_left gives it.
    static QString line(const ProgressTracker& tracker, std::optional<qint64> ms_left);

private:
    QTextStream& out;
    QElapsedTimer clock;
    int drawn = 0; // characters of the line on screen, to blank out a longer one
};
