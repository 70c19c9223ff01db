#include "enginebench.h"

#include "procstats.h"

#include "boxemulator.h"
#include "boxlink.h"
#include "firmwareimage.h"

#include <QVector>

#include <algorithm>
#include <vector>

namespace enginebench {

namespace {

constexpr qint64 batch_min_cpu_ns = 20'000'000; // long enough for the clock's resolution not to matter
constexpr int batches = 7;                       // the median of these is reported

// Results feed this, so the compiler cannot drop the work being timed.
volatile quint64 sink = 0;

// Times `op` (which does `ops_per_call` operations per call): doubles the
// calls per batch until a batch takes batch_min_cpu_ns, then reports the
// median batch per operation.
template <typename Op>
Cost time_op(Op op, int ops_per_call)
{
    long calls = 1;
    for (;;) {
        const qint64 start = procstats::thread_cpu_ns();
        for (long i = 0; i < calls; ++i)
            op();
        if (procstats::thread_cpu_ns() - start >= batch_min_cpu_ns)
            break;
        calls *= 2;
    }
    std::vector<double> cpu, wall;
    for (int b = 0; b < batches; ++b) {
        const qint64 cpu0 = procstats::thread_cpu_ns();
        const qint64 wall0 = procstats::monotonic_ns();
        for (long i = 0; i < calls; ++i)
            op();
        const double ops = double(calls) * ops_per_call;
        wall.push_back(double(procstats::monotonic_ns() - wall0) / ops);
        cpu.push_back(double(procstats::thread_cpu_ns() - cpu0) / ops);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(wall.begin(), wall.end());
    return {cpu[batches / 2], wall[batches / 2]};
}

// The line bytes a box sends back for every block, recorded from the emulator
// after it has erased its flash, as the host would read them.
QVector<QByteArray> recorded_write_replies(const QByteArray& prepared)
{
    boxsim::BoxEmulator box;
    box.receive(boxlink::adhead(boxlink::build_frame(boxlink::cmd_erase,
                                                     boxlink::erase_payload(quint32(prepared.size())))));
    QVector<QByteArray> replies;
    const int blocks = prepared.size() / boxlink::block_size;
    for (int j = 0; j < blocks; ++j) {
        const boxsim::Output out = box.receive(boxlink::adhead(
            boxlink::build_frame(boxlink::cmd_write, boxlink::write_payload(j, prepared))));
        QByteArray line;
        for (const boxsim::Reply& r : out.replies)
            line += r.bytes;
        replies.append(line);
    }
    return replies;
}

} // namespace

Figures measure(const QByteArray& raw_image)
{
    Figures f;
    const firmware::PreparedImage image = firmware::prepare_image(raw_image);
    if (!image.usable)
        return f;
    const QByteArray& prepared = image.data;
    f.blocks = prepared.size() / boxlink::block_size;

    f.frame_out = time_op([&] {
        for (int j = 0; j < f.blocks; ++j) {
            const QByteArray line = boxlink::adhead(
                boxlink::build_frame(boxlink::cmd_write, boxlink::write_payload(j, prepared)));
            sink = sink + quint64(line.size()) + quint8(line.back());
        }
    }, f.blocks);

    const QVector<QByteArray> replies = recorded_write_replies(prepared);
    f.replies_ok = std::all_of(replies.begin(), replies.end(), [](const QByteArray& line) {
        const QByteArray r = boxlink::dehead(line);
        return boxlink::reply_accepted(r, boxlink::cmd_write)
            && boxlink::status_ok(r, boxlink::write_status_at);
    });
    f.reply_in = time_op([&] {
        for (const QByteArray& line : replies) {
            const QByteArray r = boxlink::dehead(line);
            const bool ok = boxlink::reply_accepted(r, boxlink::cmd_write)
                && boxlink::status_ok(r, boxlink::write_status_at);
            sink = sink + quint64(ok) + quint64(r.size());
        }
    }, replies.size());

    f.prepare = time_op([&] {
        const firmware::PreparedImage p = firmware::prepare_image(raw_image);
        sink = sink + quint64(p.data.size()) + quint8(p.data.at(p.data.size() / 2));
    }, 1);

    f.checksum = time_op([&] { sink = sink + firmware::image_checksum(prepared); }, 1);
    return f;
}

} // namespace enginebench
