/*
 * Keeps one line per box on a terminal and redraws the block in place. add() hands out a Row,
 * which passes progress and the outcome to set(); set() finds the line by the Row's address and
 * then calls redraw(). A Row holds a reference to the board and calls it when destroyed, so the
 * board must outlive its Rows.
 */
#include "terminalboard.h"

#include "progresstracker.h"
#include "terminalprogress.h"

#include <QTextStream>

#include <algorithm>

class TerminalBoard::Row : public ProgressPresenter
{
public:
    explicit Row(TerminalBoard& board_) : board(board_) {}
    // After outcome() no line points here any more, so this changes nothing. Without an outcome it
    // finishes the line with its last text.
    ~Row() override { board.set(this, QString(), true); }

    void show(const ProgressTracker& tracker) override
    {
        board.set(this, TerminalProgress::line(tracker, tracker.ms_left(board.clock.elapsed())), false);
    }
    void end(int value) override { (void)value; }
    void outcome(const QString& text) override
    {
        board.set(this, text, true);
    }
    bool shows_outcome() const override { return true; }

private:
    TerminalBoard& board;
};

TerminalBoard::TerminalBoard(QTextStream& out_)
    : out(out_)
{
    clock.start();
}

std::unique_ptr<ProgressPresenter> TerminalBoard::add(const QString& port)
{
    auto row = std::make_unique<Row>(*this);
    lines.append(Line{row.get(), port, QString(), false});
    port_width = std::max(port_width, int(port.size()));
    redraw();
    return row;
}

void TerminalBoard::set(const Row* row, const QString& text, bool finished)
{
    for (Line& line : lines) {
        if (line.row != row)
            continue;
        if (!text.isEmpty())
            line.text = text;
        if (finished) {
            line.finished = true;
            line.row = nullptr; // a later row may take the same address
        }
        redraw();
        return;
    }
}

void TerminalBoard::redraw()
{
    if (drawn > 0)
        out << "\x1b[" << drawn << 'A';
    for (const Line& line : qAsConst(lines))
        out << '\r' << line.port.leftJustified(port_width) << "  " << line.text << "\x1b[K\n";
    drawn = lines.size();
    // Finished lines at the top leave the board: they stay where they are.
    while (!lines.isEmpty() && lines.constFirst().finished) {
        // Each line dropped lowers drawn, so the next move up stops beneath it: with three drawn
        // and the first finished, the cursor goes up two.
        lines.removeFirst();
        --drawn;
    }
    out << Qt::flush;
}
