#pragma once

#include <QString>

#include <optional>

// Follows the worker's progress events and tells where the update stands:
// the step, and during the write step the block being written. The worker
// emits ("write", p) before every attempt of block j, p = 13 + 85 * j / k, so
// counting those events gives the block; a retried block would make the
// count run ahead, and p brings it back into the range p allows.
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
    int first_block_for(int value) const; // 0-based range of blocks a value stands for
    int last_block_for(int value) const;

    int blocks_;
    QString step_;
    int value_ = 0;
    bool step_changed_ = false;
    int block_ = 0;
    qint64 first_block_ms_ = 0;
};
