/*
 * Turns an update's events, each a step name with a value, into what the user reads: plain lines,
 * JSON lines, one redrawn terminal line, or a board with a line per port. ProgressTracker::take()
 * folds in an event, and a presenter's show() then reads the step, block and time left from the
 * tracker. ProgressOutput picks the presenter. Board rows refer to the board inside
 * ProgressOutput, so that object has to outlive the presenters it hands out.
 */
#include "progress.h"

#include "terminal.h"
#include "updateplan.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>

namespace stepwords {

namespace {

using updateplan::Step;

struct Words
{
    const char* activity;
    const char* failure;
};

// Indexed by the step.
constexpr Words words[updateplan::step_count] = {
    {"finding the box", "no box found"},
    {"entering the boot loader", "box did not answer in its boot loader"},
    {"checking identity", "box identity does not match this image"},
    {"erasing", "erase failed"},
    {"writing", "box refused a block"},
    {"verifying", "image checksum not confirmed"},
    {"restarting", "box did not acknowledge restart"},
};
// Stops the build when a step is placed after ok. The order of the rows is not tested: row n has
// to hold the words of the step with index n.
static_assert(int(Step::ok) + 1 == updateplan::step_count, "words for every step");

const Words* find(const QString& name)
{
    // Left unset, as it is read only once step_of() has returned true.
    Step step;
    return updateplan::step_of(name, &step) ? &words[updateplan::index_of(step)] : nullptr;
}

} // namespace

QString activity(const QString& step)
{
    const Words* w = find(step);
    return w ? QString::fromLatin1(w->activity) : QString();
}

QString failure(const QString& step)
{
    const Words* w = find(step);
    return w ? QString::fromLatin1(w->failure) : QStringLiteral("update failed");
}

} // namespace stepwords

namespace {

constexpr int blocks_before_estimate = 4; // fewer give a jumpy estimate

constexpr int bar_width = 30;  // characters
constexpr int full_percent = 100;
constexpr qint64 ms_per_second = 1000;
constexpr qint64 seconds_per_minute = 60;

QString bar(int percent)
{
    // The clamp keeps both repeat counts from going negative. The division rounds down: 50 fills
    // 15 of the 30 characters, 99 fills 29, and only 100 or more fills the bar.
    const int filled = bar_width * qBound(0, percent, full_percent) / full_percent;
    return QString(filled, QLatin1Char('#')) + QString(bar_width - filled, QLatin1Char('-'));
}

QString duration(qint64 ms)
{
    // Rounds up, so 0:00 is not shown while time is left: 61001 ms gives 62 s, shown as 1:02.
    const qint64 s = (ms + ms_per_second - 1) / ms_per_second;
    return QStringLiteral("%1:%2").arg(s / seconds_per_minute)
        .arg(s % seconds_per_minute, 2, 10, QLatin1Char('0'));
}

QString label_for(const QString& port)
{
    return port.isEmpty() ? QString() : port + QStringLiteral(": ");
}

} // namespace

ProgressTracker::ProgressTracker(int blocks)
    : blocks_(std::max(blocks, 0))
{
}

void ProgressTracker::take(const QString& name, int value, qint64 now_ms)
{
    step_changed_ = name != step_;
    // The event that opens the write step counts no block; those that follow it under the same
    // name do.
    const bool block_event = !step_changed_ && updateplan::announces(name, updateplan::Step::write);
    step_ = name;
    value_ = value;
    if (!block_event || blocks_ == 0)
        return;
    if (block_ == 0)
        first_block_ms_ = now_ms;
    const int counted = block_; // 0-based index of this event if no block was retried
    // The 0-based blocks this value stands for.
    const updateplan::BlockRange range = updateplan::blocks_at(value, blocks_);
    // Counting events gives the block, and the range the value stands for corrects it, so retries
    // cannot push the count past that range. With blocks 10 to 12, a count of 14 becomes 12 and
    // block_ 13; a count of 9 becomes 10 and block_ 11. Keeping high at low or above meets
    // std::clamp's precondition.
    const int low = std::min(range.first, blocks_ - 1);
    const int high = std::max(low, std::min(range.last, blocks_ - 1));
    block_ = std::clamp(counted, low, high) + 1;
}

QString ProgressTracker::doing() const
{
    if (updateplan::announces(step_, updateplan::Step::write) && block_ > 0)
        return QStringLiteral("writing block %1/%2").arg(block_).arg(blocks_);
    return stepwords::activity(step_);
}

std::optional<qint64> ProgressTracker::ms_left(qint64 now_ms) const
{
    // The block last announced is not done yet: block 5 means 4 done, the least that gives an
    // estimate. Returning early below that also keeps the division from a zero divisor.
    const int done = block_ - 1;
    if (!updateplan::announces(step_, updateplan::Step::write) || done < blocks_before_estimate)
        return std::nullopt;
    // With 100 blocks, block 5 announced and 2000 ms since the first, this is 500 ms a block for
    // the 96 left: 48000 ms.
    const qint64 per_block = (now_ms - first_block_ms_) / done;
    return std::max<qint64>(0, per_block * (blocks_ - done));
}

PlainProgress::PlainProgress(QTextStream& out_, QTextStream& err_, const QString& port)
    : out(out_)
    , err(err_)
    , label(label_for(port))
{
}

void PlainProgress::show(const ProgressTracker& tracker)
{
    // Later events of the same step print nothing, so the write line gives the total and no block
    // number.
    if (!tracker.step_changed())
        return;
    out << label;
    if (updateplan::announces(tracker.step(), updateplan::Step::write))
        out << "writing " << tracker.blocks() << " blocks" << Qt::endl;
    else
        out << tracker.doing() << Qt::endl;
}

void PlainProgress::end(int value, bool complete, const QString& outcome)
{
    (void)value;
    (complete ? out : err) << label << outcome << Qt::endl;
}

void PlainProgress::remark(const QString& result, qint64 ms, const QString& text)
{
    (void)result;
    (void)ms;
    out << label << text << Qt::endl;
}

JsonProgress::JsonProgress(QTextStream& out_, QTextStream& err_, const QString& port_)
    : out(out_)
    , err(err_)
    , port(port_)
{
}

void JsonProgress::show(const ProgressTracker& tracker)
{
    print(tracker.step(), tracker.value());
}

void JsonProgress::end(int value, bool complete, const QString& outcome)
{
    (void)complete;
    print(updateplan::final_event(), value);
    // The text goes to err even on success, which keeps out to one JSON object per line.
    err << label_for(port) << outcome << Qt::endl;
}

void JsonProgress::remark(const QString& result, qint64 ms, const QString& text)
{
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("restart")},
                      {QStringLiteral("result"), result},
                      {QStringLiteral("ms"), ms}};
    if (!port.isEmpty())
        event.insert(QStringLiteral("port"), port);
    out << QJsonDocument(event).toJson(QJsonDocument::Compact) << Qt::endl;
    err << label_for(port) << text << Qt::endl;
}

void JsonProgress::print(const QString& name, int value)
{
    QJsonObject event{{QStringLiteral("event"), name}, {QStringLiteral("value"), value}};
    if (!port.isEmpty())
        event.insert(QStringLiteral("port"), port);
    out << QJsonDocument(event).toJson(QJsonDocument::Compact) << Qt::endl;
}

TerminalProgress::TerminalProgress(QTextStream& out_, QTextStream& err_)
    : out(out_)
    , err(err_)
{
    clock.start();
}

QString TerminalProgress::line(const ProgressTracker& tracker, std::optional<qint64> ms_left)
{
    QString text = QStringLiteral("[%1] %2%  %3").arg(bar(tracker.value()))
                       .arg(tracker.value(), 3).arg(tracker.doing());
    if (ms_left)
        text += QStringLiteral("  about %1 left").arg(duration(*ms_left));
    return text;
}

void TerminalProgress::show(const ProgressTracker& tracker)
{
    const QString text = line(tracker, tracker.ms_left(clock.elapsed()));
    // Spaces cover the tail of a longer text drawn before: after 60 characters, a text of 52 gets
    // 8.
    const int blank = qMax(0, drawn - text.size());
    out << '\r' << text << QString(blank, QLatin1Char(' ')) << Qt::flush;
    drawn = text.size();
}

void TerminalProgress::end(int value, bool complete, const QString& outcome)
{
    (void)value;
    // Leaves the redrawn line standing and moves below it; with drawn back at 0, a later call adds
    // no empty line.
    if (drawn > 0)
        out << Qt::endl;
    drawn = 0;
    (complete ? out : err) << outcome << Qt::endl;
}

void TerminalProgress::remark(const QString& result, qint64 ms, const QString& text)
{
    (void)result;
    (void)ms;
    end(0, true, text);
}

// A box's line on the board.
class TerminalBoard::Row : public ProgressPresenter
{
public:
    explicit Row(TerminalBoard& board_) : board(board_) {}
    // The empty text keeps the line's last words. After end() or remark() the line no longer
    // points to this row, so nothing is redrawn here.
    ~Row() override { board.set(this, QString(), true); }

    void show(const ProgressTracker& tracker) override
    {
        board.set(this, TerminalProgress::line(tracker, tracker.ms_left(board.clock.elapsed())), false);
    }
    void end(int value, bool complete, const QString& outcome) override
    {
        (void)value;
        (void)complete;
        board.set(this, outcome, true);
    }
    void remark(const QString& result, qint64 ms, const QString& text) override
    {
        (void)result;
        (void)ms;
        board.set(this, text, true);
    }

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
    // The board keeps the pointer only to find the line by; the caller owns the row.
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
        // The return has to follow, since redraw() can remove lines from the list being walked.
        redraw();
        return;
    }
}

void TerminalBoard::redraw()
{
    // Goes back up to the first line still on the board. Terminals take a count of 0 as 1, hence
    // the check.
    if (drawn > 0)
        out << "\x1b[" << drawn << 'A';
    for (const Line& line : qAsConst(lines))
        out << '\r' << line.port.leftJustified(port_width) << "  " << line.text << "\x1b[K\n";
    drawn = lines.size();
    // Finished lines at the top leave the board: they stay where they are.
    while (!lines.isEmpty() && lines.constFirst().finished) {
        // Lowering drawn as well keeps the next redraw below the removed line: with three lines
        // and the first finished, the cursor goes up 2, not 3. A finished line under a live one
        // stays on the board until those above it finish.
        lines.removeFirst();
        --drawn;
    }
    out << Qt::flush;
}

ProgressOutput::ProgressOutput(bool json_, bool several_, QTextStream& out_, QTextStream& err_)
    : json(json_)
    , several(several_)
    , terminal(!json_ && is_terminal(stdout))
    , out(out_)
    , err(err_)
    , board(out_)
{
}

std::unique_ptr<ProgressPresenter> ProgressOutput::presenter(const QString& port)
{
    const QString name = several ? port : QString();
    if (json)
        return std::make_unique<JsonProgress>(out, err, name);
    if (terminal && several)
        return board.add(port);
    if (terminal)
        return std::make_unique<TerminalProgress>(out, err);
    return std::make_unique<PlainProgress>(out, err, name);
}
