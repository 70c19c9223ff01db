/*
 * Sets the CPU time that the engine spends on a block beside the read time-out that the block
 * costs on the line. enginebench::measure does all the timing, and this part turns its medians
 * into rows per block.
 */
#include "benchparts.h"

#include "benchreport.h"
#include "boxlink.h"
#include "enginebench.h"

#include <vector>

using std::chrono::milliseconds;
using updateplan::Step;

namespace benchparts {

// 3. The engine's CPU time per block and per image.
bool engine(const QByteArray& raw_image, const Floors& floors, BenchReport& summary)
{
    progress("engine cost per block (CPU time)");
    const enginebench::Figures f = enginebench::measure(raw_image);
    // blocks stays 0 when the image cannot be prepared. If a recorded reply was refused, the reply
    // timing would describe the wrong path.
    if (f.blocks == 0 || !f.replies_ok) {
        summary.add({"3", "engine work per block", failed("image or replies unusable"), "", ""});
        return false;
    }
    const double block_ns = ns_of(boxlink::link_timeout);
    const auto per_block = [&](const char* id, const QString& what, double ns) {
        summary.add({id, what, BenchReport::nanos(ns), QStringLiteral("%1 ms per block").arg(boxlink::link_timeout.count()),
                     BenchReport::ratio(ns, block_ns)});
    };
    per_block("3a", QStringLiteral("build and stuff one write frame"), f.frame_out.cpu_ns);
    per_block("3b", QStringLiteral("unstuff and accept one write reply"), f.reply_in.cpu_ns);
    // The sum of two separately measured medians, not a timing of both steps together.
    per_block("3c", QStringLiteral("engine work per block (3a + 3b)"), f.frame_out.cpu_ns + f.reply_in.cpu_ns);
    // Done once per update, so the cost is spread over the blocks: 2,000,000 ns over 1000 blocks
    // is 2,000 ns each. floors.blocks is at least 1, since main stops on an empty image.
    per_block("3d", QStringLiteral("prepare the image, per block (%1 per image)")
                        .arg(BenchReport::nanos(f.prepare.cpu_ns)),
              f.prepare.cpu_ns / floors.blocks);
    per_block("3e", QStringLiteral("image checksum, per block (%1 per image)")
                        .arg(BenchReport::nanos(f.checksum.cpu_ns)),
              f.checksum.cpu_ns / floors.blocks);
    summary.note(QStringLiteral("3: CPU time of the measuring thread, median of 7 batches of at least 20 ms; "
                                "steady-clock time per block for 3c: %1.")
                     .arg(BenchReport::nanos(f.frame_out.wall_ns + f.reply_in.wall_ns)));
    return true;
}

} // namespace benchparts
