/*
 * Answers questions about the update plan from one table of event names and start values, indexed
 * by Step. The final event's name is kept outside that table, so step_of does not find it. The
 * block searches invert write_progress by calling it, without a second formula.
 */
#include "updateplan.h"

namespace updateplan {

namespace {

struct Announcement
{
    const char* name;
    int value;
};

// Indexed by Step.
constexpr Announcement announcements[step_count] = {
    {"found", 2}, {"boot", 4}, {"info", 6}, {"erase", 8}, {"write", 10}, {"check", 97}, {"ok", 100},
};

constexpr char final_name[] = "ans";

} // namespace

QString event_name(Step step)
{
    return QString::fromLatin1(announcements[index_of(step)].name);
}

int start_value(Step step)
{
    return announcements[index_of(step)].value;
}

bool step_of(const QString& name, Step* step)
{
    for (int i = 0; i < step_count; ++i) {
        if (name == QLatin1String(announcements[i].name)) {
            // A null step is allowed when only the yes or no matters.
            if (step)
                *step = step_at(i);
            return true;
        }
    }
    return false;
}

bool announces(const QString& name, Step step)
{
    return name == QLatin1String(announcements[index_of(step)].name);
}

bool runs(Step step, Mode mode)
{
    return mode == Mode::update || (step != Step::erase && step != Step::write);
}

QString final_event()
{
    return QString::fromLatin1(final_name);
}

bool is_final(const QString& name)
{
    return name == QLatin1String(final_name);
}

int first_block_reaching(int value, int k)
{
    // write_progress grows with j: a binary search for the first j reaching value.
    int low = 0;
    // Starting at k lets k itself mean that no block reaches the value; with k = 0 the loop is
    // skipped and nothing is divided by zero.
    int high = k;
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (write_progress(mid, k) >= value)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

BlockRange blocks_at(int value, int k)
{
    // With k = 4 the values are 13, 34, 55 and 76: asking for 55 gives {2, 2}, asking for 20 gives
    // the empty range {1, 0}.
    return {first_block_reaching(value, k), first_block_reaching(value + 1, k) - 1};
}

QString built_in_image_path()
{
    return QStringLiteral(":/bg/KestApp.bin");
}

} // namespace updateplan
