#pragma once

// Following the worker's progress events and showing them: where the update
// stands (step and block), the steps in words, and the presenters that print
// progress and outcome for a person or a script.
#include <QElapsedTimer>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

class QTextStream;

// The worker's step names ("found", "boot", ... "ok") in words.
namespace stepwords {

// What the box is doing in that step: "finding the box", "erasing", ...
// Empty for a name that is not a step.
QString activity(const QString& step);
// Why an update that ended in that step failed: "no box found", ...
QString failure(const QString& step);

} // namespace stepwords

// Follows the worker's progress events and tells where the update stands:
// the step, and during the write step the block being written. The worker
// emits a write event before every attempt of block j, its value rising with
// j, so counting those events gives the block; a retried block would make
// the count run ahead, and the value brings it back into the range it allows.
class ProgressTracker
{
public:
    explicit ProgressTracker(int blocks);

    // Takes one event other than the final ("ans") one; now_ms is any
    // monotonic clock reading, used only for the estimate of time left.
    void take(const QString& name, int value, qint64 now_ms);

    QString step() const { return step_; } // empty before the first event
    int value() const { return value_; }
    bool step_changed() const { return step_changed_; } // the last event began a step
    int blocks() const { return blocks_; }
    int block() const { return block_; }   // 1-based block being written; 0 before the first

    // The step in words; in the write step, "writing block j/k".
    QString doing() const;
    // Milliseconds the write step still needs, judged by the blocks so far;
    // nothing outside the write step or before a few blocks went out.
    std::optional<qint64> ms_left(qint64 now_ms) const;

private:
    int blocks_;
    QString step_;
    int value_ = 0;
    bool step_changed_ = false;
    int block_ = 0;
    qint64 first_block_ms_ = 0;
};

// Shows one box's progress events and outcome to the person or the script
// that runs kest-flash. Called on the main thread, one event at a time, in
// order.
class ProgressPresenter
{
public:
    virtual ~ProgressPresenter() = default;

    // One event other than the final one; `tracker` has taken it already.
    virtual void show(const ProgressTracker& tracker) = 0;
    // The final event ("ans", value) and how the update ended, in words: the
    // presenter closes its display and prints the outcome where it belongs.
    virtual void end(int value, bool complete, const QString& outcome) = 0;
    // Something the station saw of a box that is no update, such as a box
    // coming back after its restart: `result` names it for scripts, `ms` is
    // how long it took, `text` says it in words.
    virtual void remark(const QString& result, qint64 ms, const QString& text) = 0;
};

// For a log or a pipe: one line as each step begins, none per block; with
// several boxes at once each line starts with its port ("/dev/ttyACM0: ").
// A complete update says so on standard output, a failure on standard error.
class PlainProgress : public ProgressPresenter
{
public:
    PlainProgress(QTextStream& out, QTextStream& err, const QString& port = QString());

    void show(const ProgressTracker& tracker) override;
    void end(int value, bool complete, const QString& outcome) override;
    void remark(const QString& result, qint64 ms, const QString& text) override;

private:
    QTextStream& out;
    QTextStream& err;
    QString label;
};

// For scripts: every event as one compact JSON object on its own line,
// {"event":"write","value":13}, flushed at once; with several boxes at once
// each object also names its port: {"port":"/dev/ttyACM0",...}. Standard
// output carries nothing else, so the outcome goes to standard error. A
// remark is {"event":"restart","result":"back","ms":812,"port":...}.
class JsonProgress : public ProgressPresenter
{
public:
    JsonProgress(QTextStream& out, QTextStream& err, const QString& port = QString());

    void show(const ProgressTracker& tracker) override;
    void end(int value, bool complete, const QString& outcome) override;
    void remark(const QString& result, qint64 ms, const QString& text) override;

private:
    void print(const QString& name, int value);

    QTextStream& out;
    QTextStream& err;
    QString port;
};

// One box on a terminal: one live line, redrawn with '\r': a bar, the
// percent, the step in words and, while blocks are written, the time left.
// The outcome follows on a line of its own.
class TerminalProgress : public ProgressPresenter
{
public:
    TerminalProgress(QTextStream& out, QTextStream& err);

    void show(const ProgressTracker& tracker) override;
    void end(int value, bool complete, const QString& outcome) override;
    void remark(const QString& result, qint64 ms, const QString& text) override;

    // The line for a tracker's state; ms_left as ProgressTracker::ms_left gives it.
    static QString line(const ProgressTracker& tracker, std::optional<qint64> ms_left);

private:
    QTextStream& out;
    QTextStream& err;
    QElapsedTimer clock;
    int drawn = 0; // characters of the line on screen, to blank out a longer one
};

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

// The presenters of one run, chosen by where its output goes: JSON lines
// with --json, live lines on a terminal, one line per step in a pipe or a
// log. With several boxes at once each presenter names its port.
class ProgressOutput
{
public:
    ProgressOutput(bool json, bool several, QTextStream& out, QTextStream& err);

    std::unique_ptr<ProgressPresenter> presenter(const QString& port);

private:
    bool json;
    bool several;
    bool terminal; // standard output is an interactive terminal
    QTextStream& out;
    QTextStream& err;
    TerminalBoard board;
};
