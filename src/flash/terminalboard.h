#pragma once

#include "progresspresenter.h"

#include <QElapsedTimer>
#include <QString>
#include <QVector>

#include <memory>

class QTextStream;

// Several boxes on a terminal: one live line per box, its port first, all
// redrawn in place with cursor movements. A box's line ends with its outcome;
// finished lines at the top scroll off the board and stay on the screen.
class TerminalBoard
{
public:
    explicit TerminalBoard(QTextStream& out);

    // The presenter for the line of a box on `port`, added below the others.
    std::unique_ptr<ProgressPresenter> add(const QString& port);

private:
    class Row;
    struct Line
    {
        const Row* row = nullptr;
        QString port;
        QString text; // after the port
        bool finished = false;
    };

    void set(const Row* row, const QString& text, bool finished);
    void redraw();

    QTextStream& out;
    QElapsedTimer clock;
    QVector<Line> lines;
    int drawn = 0;      // lines of the board on the screen, above the cursor
    int port_width = 0; // the longest port name so far, so that the bars line up
};
