#pragma once

#include "boxlink.h"

#include <QString>

#include <chrono>

// The plan of one update, written once: the steps in their order with the
// events that announce them, the final event, the write step's progress
// formula, the worker's timings and the built-in image's path. The worker
// follows it; the window, kest-flash, tests, soak, fuzz targets and the
// benchmark read it from here.
namespace updateplan {

using std::chrono::milliseconds;

// The steps, in the order the worker runs them.
enum class Step { found, boot, info, erase, write, check, ok };
constexpr int step_count = 7;

// The event that announces a step, sent just before it runs: its name and value.
QString event_name(Step step);
int start_value(Step step);
// The step an event name announces; false for the final event or an unknown name.
bool step_of(const QString& name, Step* step);
inline Step step_at(int index) { return Step(index); } // 0 .. step_count - 1
inline int index_of(Step step) { return int(step); }
// True when `name` is the event that announces `step`.
bool announces(const QString& name, Step step);

// What a worker does with the box. An update runs every step. A verify pass
// asks the box whether it holds the image: it runs the steps that send
// neither erase nor write (found, boot, info, check, ok), in the same order,
// announced by the same events and values, and ends with the same final
// event: 100 when the box confirmed the checksum and acknowledged its restart.
enum class Mode { update, verify };
// True when a worker in `mode` runs `step`.
bool runs(Step step, Mode mode);

// The final event, the worker's last: its name, and its value after a full
// success or after the first failing step.
QString final_event();
bool is_final(const QString& name);
constexpr int success_value = 100;
constexpr int failure_value = 0;

// Write progress: before each attempt of block j of k (0 <= j < k) the worker
// sends (write, write_progress(j, k)) = write_low + (write_high - write_low) * j / k,
// rounded down; write_high itself is never reached.
constexpr int write_low = 13;
constexpr int write_high = 98;
constexpr int write_progress(int j, int k)
{
    return write_low + int(qint64(write_high - write_low) * j / k);
}
// The inverse, for whoever follows the events: the first block of k whose
// progress value is at least `value` (k when none is), searched over
// write_progress itself so that both always agree.
int first_block_reaching(int value, int k);
// The blocks of k whose progress value is exactly `value`: [first, last];
// first > last when no block has that value.
struct BlockRange { int first; int last; };
BlockRange blocks_at(int value, int k);

// Timings and retries of the worker.
constexpr int max_attempts = 3;                  // per step, and per block in the write step
constexpr milliseconds probe_timeout = boxlink::probe_timeout; // read time-out of a discovery connection
constexpr milliseconds link_timeout = boxlink::link_timeout;   // read time-out of the worker's port
constexpr milliseconds identity_pause{1000};     // lets the boot loader settle before the first info attempt
constexpr int erase_reads = 10;                  // reads per erase attempt before giving up
constexpr milliseconds erase_poll_pause{500};    // after every empty erase read
constexpr milliseconds stop_check_slice{50};     // how soon a pause notices a stop request
// Fast mode's one erase wait per attempt: as long as the ten reads and their pauses.
constexpr milliseconds fast_erase_wait = erase_reads * (link_timeout + erase_poll_pause);
// Reads of the fast erase wait, one per stop-check slice.
constexpr int fast_erase_slices = int(fast_erase_wait / stop_check_slice);

// The longest an update may take by its time-outs and pauses alone, with
// `ports` ports probed and an image of `blocks` blocks: every attempt of every
// step runs out, the erase is never answered.
constexpr milliseconds longest_update(int ports, int blocks)
{
    return probe_timeout * ports                                         // found
        + link_timeout * max_attempts                                    // boot
        + identity_pause + link_timeout * max_attempts                   // info
        + (link_timeout + erase_poll_pause) * erase_reads * max_attempts // erase
        + link_timeout * max_attempts * blocks                           // write
        + link_timeout * max_attempts * 2;                               // check, ok
}
// The shortest a complete update may take: one read per step and block, the
// identity pause, and the box answering at once (discovery not counted).
constexpr milliseconds shortest_update(int blocks)
{
    return identity_pause + link_timeout * (5 + blocks); // boot, info, erase, blocks, check, ok
}

// The firmware image compiled into the program.
QString built_in_image_path();

} // namespace updateplan
