/*
 * Checks the list of (name, value) events from one update or verify pass against the step order,
 * start values and progress range that updateplan defines. broken_rules walks the events once,
 * tracking the next expected step and counting write progress by value, then compares the counts
 * with the number of blocks. It returns a readable message for each breach, and an empty list
 * means that none was found. last_step and result answer simpler questions about the same list.
 */
#include "eventrules.h"

#include "updateplan.h"

#include <QMap>

#include <algorithm>

namespace eventrules {

namespace {

using updateplan::Step;
using updateplan::step_count;
using updateplan::write_high;
using updateplan::write_low;
constexpr int write_step = int(Step::write);
constexpr int attempts_per_block = updateplan::max_attempts;

// Index of the step `name` announces; -1 for the final event or an unknown name.
int step_index(const QString& name)
{
    // `step` is set only when step_of succeeds, so it must not be read otherwise.
    Step step;
    return updateplan::step_of(name, &step) ? updateplan::index_of(step) : -1;
}

QString show(const QPair<QString, int>& e)
{
    return QStringLiteral("(\"%1\", %2)").arg(e.first).arg(e.second);
}

} // namespace

// Checking goes on after a breach, so one call can report several. With `blocks` 0 the checks that
// need a block count are left out, while order, values and range are still judged.
QStringList broken_rules(const Events& events, int blocks, updateplan::Mode mode)
{
    QStringList broken;
    if (events.isEmpty())
        return {QStringLiteral("no event at all")};

    const int finals = int(std::count_if(events.begin(), events.end(),
                                         [](const auto& e) { return updateplan::is_final(e.first); }));
    if (finals == 0)
        broken << QStringLiteral("no final event");
    else if (finals != 1)
        broken << QStringLiteral("%1 final events instead of one").arg(finals);
    if (finals > 0 && !updateplan::is_final(events.last().first))
        broken << QStringLiteral("the last event is %1, not the final event").arg(show(events.last()));
    else if (finals > 0 && events.last().second != updateplan::failure_value
             && events.last().second != updateplan::success_value)
        broken << QStringLiteral("final value %1 is neither 0 nor 100").arg(events.last().second);

    // Values block j of k may carry, and how many blocks share each.
    QMap<int, int> blocks_at;
    // Several blocks can round to the same progress value: if three blocks map to 40,
    // blocks_at[40] is 3. The counts below are therefore compared by value and not by block.
    for (int j = 0; j < blocks; ++j)
        ++blocks_at[updateplan::write_progress(j, blocks)];

    int next = 0;                // index of the next announcement expected
    bool in_write = false;       // between the write announcement and the next one
    bool write_done = false;     // a later announcement followed the write step
    int last_value = write_low;  // of the write step's progress events
    QMap<int, int> seen_at;      // progress events per value
    // A final event at the end is left out of the walk; without one, the whole list is walked.
    const int body = updateplan::is_final(events.last().first) ? events.size() - 1 : events.size();
    for (int i = 0; i < body; ++i) {
        const auto& e = events[i];
        if (updateplan::is_final(e.first))
            continue; // counted above
        const int index = step_index(e.first);
        if (index < 0) {
            broken << QStringLiteral("unknown event %1").arg(show(e));
            continue;
        }
        if (!updateplan::runs(updateplan::step_at(index), mode)) {
            broken << QStringLiteral("%1 from a step this run skips").arg(show(e));
            continue;
        }
        // This can carry `next` to step_count, which means that no further announcement is
        // expected.
        while (next < step_count && !updateplan::runs(updateplan::step_at(next), mode))
            ++next; // a step the mode skips is never expected
        // The first write event arrives with in_write false and is judged below as the
        // announcement; those that follow it are progress.
        if (in_write && index == write_step) {
            if (e.second < write_low || e.second >= write_high)
                broken << QStringLiteral("write progress %1 outside %2..%3").arg(show(e)).arg(write_low).arg(write_high - 1);
            else if (blocks > 0 && !blocks_at.contains(e.second))
                broken << QStringLiteral("write progress %1 belongs to no block of %2").arg(show(e)).arg(blocks);
            // An equal value is allowed, since neighbouring blocks may share one and a repeated
            // attempt sends it again.
            if (e.second < last_value)
                broken << QStringLiteral("write progress goes down: %1 after %2").arg(e.second).arg(last_value);
            last_value = e.second;
            ++seen_at[e.second];
            continue;
        }
        if (index != next) {
            broken << QStringLiteral("%1 announced out of order (expected %2)")
                          .arg(show(e), next < step_count ? updateplan::event_name(updateplan::step_at(next))
                                                          : QStringLiteral("nothing"));
        } else if (e.second != updateplan::start_value(updateplan::step_at(index))) {
            broken << QStringLiteral("%1 announced with the wrong value (expected %2)")
                          .arg(show(e)).arg(updateplan::start_value(updateplan::step_at(index)));
        }
        if (in_write && index > write_step)
            write_done = true;
        in_write = index == write_step;
        // After a gap the walk resumes behind the step just seen, so one missing step is reported
        // once: if 2 was expected and 4 came, `next` becomes 5. A late step never moves it back.
        next = std::max(next, index + 1);
    }
    // No later announcement followed the write step, but the run ended in success, so the write
    // counts as passed.
    if (in_write && updateplan::is_final(events.last().first) && events.last().second == updateplan::success_value)
        write_done = true;

    // Every attempt of every block has one event: at most three per block;
    // a write step that went through sent every block at least once.
    for (auto it = seen_at.constBegin(); it != seen_at.constEnd(); ++it) {
        // If two blocks share a value, up to 2 * attempts_per_block events may carry it. Values
        // that belong to no block were reported in the walk.
        if (blocks_at.contains(it.key()) && it.value() > attempts_per_block * blocks_at.value(it.key()))
            broken << QStringLiteral("%1 write events of value %2 for %3 block(s)")
                          .arg(it.value()).arg(it.key()).arg(blocks_at.value(it.key()));
    }
    // `next` is past the write step once that step or a later one was announced. A write that
    // broke off may lack blocks, so the full count is demanded only when write_done is set.
    if (next > write_step && blocks > 0 && updateplan::runs(Step::write, mode)) {
        if (seen_at.isEmpty()) {
            broken << QStringLiteral("the write step ran but sent no block");
        } else if (write_done) {
            for (auto it = blocks_at.constBegin(); it != blocks_at.constEnd(); ++it) {
                // A value shared by three blocks needs at least three events; two would mean that
                // a block was never sent.
                if (seen_at.value(it.key()) < it.value())
                    broken << QStringLiteral("write step passed with %1 event(s) of value %2 for %3 block(s)")
                                  .arg(seen_at.value(it.key())).arg(it.key()).arg(it.value());
            }
        }
    }
    const auto last_announcement = qMakePair(updateplan::event_name(Step::ok), updateplan::start_value(Step::ok));
    // The size is tested before the last event but one is read, so a lone final event does not
    // index before the start of the list.
    if (result(events) == updateplan::success_value
        && (next != step_count || events.size() < 2 || events[events.size() - 2] != last_announcement))
        broken << QStringLiteral("success without every step announced, ending with (\"ok\", 100)");
    return broken;
}

// Searches from the end, passing over final events and unknown names; the result is empty when no
// step was announced.
QString last_step(const Events& events)
{
    for (int i = events.size() - 1; i >= 0; --i) {
        if (step_index(events[i].first) >= 0)
            return events[i].first;
    }
    return QString();
}

// Returns -1 when the list is empty or does not end with a final event, which keeps an unfinished
// run apart from one that reported failure.
int result(const Events& events)
{
    if (events.isEmpty() || !updateplan::is_final(events.last().first))
        return -1;
    return events.last().second;
}

} // namespace eventrules
