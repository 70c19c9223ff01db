#include "progresstracker.h"

#include "updateplan.h"
#include "stepwords.h"

#include <algorithm>

namespace {

// The write step's progress range, as the worker computes its block events.
constexpr int write_low = updateplan::write_low;
constexpr int write_span = updateplan::write_high - updateplan::write_low;
constexpr int blocks_before_estimate = 4; // fewer give a jumpy estimate

// Smallest j >= 0 with low + span * j / k (rounded down) >= value.
int first_block_reaching(int value, int k)
{
    const int need = std::max(0, value - write_low);
    return (need * k + write_span - 1) / write_span;
}

} // namespace

ProgressTracker::ProgressTracker(int blocks)
    : blocks_(std::max(blocks, 0))
{
}

int ProgressTracker::first_block_for(int value) const
{
    return std::min(first_block_reaching(value, blocks_), blocks_ - 1);
}

int ProgressTracker::last_block_for(int value) const
{
    return std::min(first_block_reaching(value + 1, blocks_) - 1, blocks_ - 1);
}

void ProgressTracker::take(const QString& name, int value, qint64 now_ms)
{
    step_changed_ = name != step_;
    const bool block_event = !step_changed_ && name == QLatin1String("write");
    step_ = name;
    value_ = value;
    if (!block_event || blocks_ == 0)
        return;
    if (block_ == 0)
        first_block_ms_ = now_ms;
    const int counted = block_; // 0-based index of this event if no block was retried
    const int low = first_block_for(value);
    const int high = std::max(low, last_block_for(value));
    block_ = std::clamp(counted, low, high) + 1;
}

QString ProgressTracker::doing() const
{
    if (step_ == QLatin1String("write") && block_ > 0)
        return QStringLiteral("writing block %1/%2").arg(block_).arg(blocks_);
    return stepwords::activity(step_);
}

std::optional<qint64> ProgressTracker::ms_left(qint64 now_ms) const
{
    const int done = block_ - 1;
    if (step_ != QLatin1String("write") || done < blocks_before_estimate)
        return std::nullopt;
    const qint64 per_block = (now_ms - first_block_ms_) / done;
    return std::max<qint64>(0, per_block * (blocks_ - done));
}
