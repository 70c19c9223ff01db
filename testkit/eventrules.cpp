#include "eventrules.h"

#include <QMap>

#include <algorithm>

namespace eventrules {

namespace {

struct Announcement
{
    const char* name;
    int value;
};

// The worker's steps in their order, each with the event that announces it.
constexpr Announcement steps[] = {
    {"found", 2}, {"boot", 4}, {"info", 6}, {"erase", 8}, {"write", 10}, {"check", 97}, {"ok", 100},
};
constexpr int step_count = int(sizeof steps / sizeof steps[0]);
constexpr int write_step = 4;
constexpr int write_low = 13;  // value of block 0
constexpr int write_high = 98; // never reached: block j of k has 13 + 85 * j / k
constexpr int attempts_per_block = 3;

const QString final_name = QStringLiteral("ans");

int step_index(const QString& name)
{
    for (int i = 0; i < step_count; ++i) {
        if (name == QLatin1String(steps[i].name))
            return i;
    }
    return -1;
}

QString show(const QPair<QString, int>& e)
{
    return QStringLiteral("(\"%1\", %2)").arg(e.first).arg(e.second);
}

} // namespace

QStringList broken_rules(const Events& events, int blocks)
{
    QStringList broken;
    if (events.isEmpty())
        return {QStringLiteral("no event at all")};

    const int finals = int(std::count_if(events.begin(), events.end(),
                                         [](const auto& e) { return e.first == final_name; }));
    if (finals == 0)
        broken << QStringLiteral("no final event");
    else if (finals != 1)
        broken << QStringLiteral("%1 final events instead of one").arg(finals);
    if (finals > 0 && events.last().first != final_name)
        broken << QStringLiteral("the last event is %1, not the final event").arg(show(events.last()));
    else if (finals > 0 && events.last().second != 0 && events.last().second != 100)
        broken << QStringLiteral("final value %1 is neither 0 nor 100").arg(events.last().second);

    // Values block j of k may carry, and how many blocks share each.
    QMap<int, int> blocks_at;
    for (int j = 0; j < blocks; ++j)
        ++blocks_at[write_low + int(qint64(write_high - write_low) * j / blocks)];

    int next = 0;                // index of the next announcement expected
    bool in_write = false;       // between the write announcement and the next one
    bool write_done = false;     // a later announcement followed the write step
    int last_value = write_low;  // of the write step's progress events
    QMap<int, int> seen_at;      // progress events per value
    const int body = events.last().first == final_name ? events.size() - 1 : events.size();
    for (int i = 0; i < body; ++i) {
        const auto& e = events[i];
        if (e.first == final_name)
            continue; // counted above
        const int index = step_index(e.first);
        if (index < 0) {
            broken << QStringLiteral("unknown event %1").arg(show(e));
            continue;
        }
        if (in_write && index == write_step) {
            if (e.second < write_low || e.second >= write_high)
                broken << QStringLiteral("write progress %1 outside 13..97").arg(show(e));
            else if (blocks > 0 && !blocks_at.contains(e.second))
                broken << QStringLiteral("write progress %1 belongs to no block of %2").arg(show(e)).arg(blocks);
            if (e.second < last_value)
                broken << QStringLiteral("write progress goes down: %1 after %2").arg(e.second).arg(last_value);
            last_value = e.second;
            ++seen_at[e.second];
            continue;
        }
        if (index != next) {
            broken << QStringLiteral("%1 announced out of order (expected %2)")
                          .arg(show(e), next < step_count ? QString::fromLatin1(steps[next].name)
                                                          : QStringLiteral("nothing"));
        } else if (e.second != steps[index].value) {
            broken << QStringLiteral("%1 announced with the wrong value (expected %2)").arg(show(e)).arg(steps[index].value);
        }
        if (in_write && index > write_step)
            write_done = true;
        in_write = index == write_step;
        next = std::max(next, index + 1);
    }
    if (in_write && events.last().first == final_name && events.last().second == 100)
        write_done = true;

    // Every attempt of every block has one event: at most three per block;
    // a write step that went through sent every block at least once.
    for (auto it = seen_at.constBegin(); it != seen_at.constEnd(); ++it) {
        if (blocks_at.contains(it.key()) && it.value() > attempts_per_block * blocks_at.value(it.key()))
            broken << QStringLiteral("%1 write events of value %2 for %3 block(s)")
                          .arg(it.value()).arg(it.key()).arg(blocks_at.value(it.key()));
    }
    if (next > write_step && blocks > 0) {
        if (seen_at.isEmpty()) {
            broken << QStringLiteral("the write step ran but sent no block");
        } else if (write_done) {
            for (auto it = blocks_at.constBegin(); it != blocks_at.constEnd(); ++it) {
                if (seen_at.value(it.key()) < it.value())
                    broken << QStringLiteral("write step passed with %1 event(s) of value %2 for %3 block(s)")
                                  .arg(seen_at.value(it.key())).arg(it.key()).arg(it.value());
            }
        }
    }
    if (result(events) == 100 && (next != step_count || events.size() < 2
                                  || events[events.size() - 2] != qMakePair(QStringLiteral("ok"), 100)))
        broken << QStringLiteral("success without every step announced, ending with (\"ok\", 100)");
    return broken;
}

QString last_step(const Events& events)
{
    for (int i = events.size() - 1; i >= 0; --i) {
        if (step_index(events[i].first) >= 0)
            return events[i].first;
    }
    return QString();
}

int result(const Events& events)
{
    if (events.isEmpty() || events.last().first != final_name)
        return -1;
    return events.last().second;
}

} // namespace eventrules
