/*
 * Turns received frames into log lines and folds faultless writes of consecutive blocks into one.
 * add() holds such a run back in run_first and run_last; for other frames it closes the run first
 * and then calls describe(), so the log keeps the order of arrival. The caller has to call
 * finish() at the end, or a run still held back is not printed.
 */
#include "framesummary.h"

#include "fault.h"
#include "boxlink.h"

namespace boxsim {

namespace {

QString hex32(quint32 v)
{
    return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0'));
}

QString hex8(int v)
{
    return QStringLiteral("0x%1").arg(v, 2, 16, QLatin1Char('0'));
}

quint32 block_address(int block)
{
    return boxlink::app_address + quint32(block) * boxlink::block_size;
}

// Block number of a good write frame, -1 when its address is no block start.
int written_block(const Frame& f)
{
    if (f.payload.size() < 5)
        return -1;
    const quint32 address = boxlink::read_u32(f.payload, 1);
    // The lower bound goes first because the difference is unsigned and would wrap below
    // app_address. With blocks of 128 bytes from 0x08004000, address 0x08004280 is offset 640 and
    // so block 5.
    if (address < boxlink::app_address || (address - boxlink::app_address) % boxlink::block_size != 0)
        return -1;
    return int((address - boxlink::app_address) / boxlink::block_size);
}

// A run line tells just the blocks and status 0, so a write with a fault, another status or an
// address between blocks must not get in.
bool foldable(const Frame& f)
{
    return f.good() && f.command == boxlink::cmd_write && f.answered && f.status == 0
        && f.fault.isEmpty() && written_block(f) >= 0;
}

} // namespace

FrameSummary::FrameSummary(bool verbose)
    : verbose(verbose)
{
}

QStringList FrameSummary::add(const Frame& frame)
{
    QStringList lines;
    if (!verbose && foldable(frame)) {
        const int block = written_block(frame);
        // Without the test of run_first, block 0 would match run_last + 1 while no run is open (-1
        // + 1), and run_first would stay at -1.
        if (run_first >= 0 && block == run_last + 1) {
            run_last = block;
        } else {
            lines << finish();
            run_first = run_last = block;
        }
        if (run_last - run_first + 1 >= blocks_per_line)
            lines << finish();
        return lines;
    }
    lines << finish() << describe(frame);
    return lines;
}

QStringList FrameSummary::finish()
{
    if (run_first < 0)
        return {};
    // Made before the reset, which wipes the numbers it is built from.
    const QString line = run_line();
    run_first = run_last = -1;
    return {line};
}

QString FrameSummary::run_line() const
{
    if (run_first == run_last)
        return QStringLiteral("write block %1 at %2 -> status 0").arg(run_first).arg(hex32(block_address(run_first)));
    // The second address is the start of the last block, not its end: blocks 0-99 give
    // 0x08004000-0x08007180.
    return QStringLiteral("write blocks %1-%2 at %3-%4 -> status 0")
        .arg(run_first)
        .arg(run_last)
        .arg(hex32(block_address(run_first)), hex32(block_address(run_last)));
}

QString FrameSummary::describe(const Frame& f)
{
    if (!f.good()) {
        QStringList why;
        if (!f.complete)
            why << QStringLiteral("incomplete");
        if (!f.address_ok)
            why << QStringLiteral("address %1").arg(hex8(f.address));
        if (f.complete && !f.checksum_ok)
            why << QStringLiteral("bad checksum");
        return QStringLiteral("bad frame (%1): command %2, %3 payload bytes -> ignored")
            .arg(why.join(QStringLiteral(", ")), hex8(f.command))
            .arg(f.payload.size());
    }

    QString what = command_name(f.command);
    const QByteArray& p = f.payload;
    switch (f.command) {
    case boxlink::cmd_erase:
        if (p.size() >= 9)
            what += QStringLiteral(" %1 +%2").arg(hex32(boxlink::read_u32(p, 1))).arg(boxlink::read_u32(p, 5));
        break;
    case boxlink::cmd_write:
        if (p.size() >= 5) {
            const int block = written_block(f);
            what += block >= 0 ? QStringLiteral(" block %1 at %2").arg(block).arg(hex32(boxlink::read_u32(p, 1)))
                               : QStringLiteral(" at %1").arg(hex32(boxlink::read_u32(p, 1)));
        }
        break;
    case boxlink::cmd_check:
        // The fields start at byte 2 here, one later than in erase and write. The sum takes bytes
        // 10 to 13, hence 14. A shorter payload is logged by the command's name alone.
        if (p.size() >= 14) {
            what += QStringLiteral(" %1 +%2 sum %3")
                        .arg(hex32(boxlink::read_u32(p, 2)))
                        .arg(boxlink::read_u32(p, 6))
                        .arg(hex32(boxlink::read_u32(p, 10)));
        }
        break;
    case boxlink::cmd_boot_entry:
        what += QStringLiteral(" %1").arg(hex8(p.isEmpty() ? 0 : quint8(p.at(0))));
        break;
    default:
        break;
    }

    QString result;
    // A status says more than "answered", so it is tried first. Boot entry without a reply or a
    // fault is judged by its argument instead of being logged as "no reply".
    if (f.status >= 0)
        result = QStringLiteral("status %1").arg(f.status);
    else if (f.answered)
        result = QStringLiteral("answered");
    else if (f.command == boxlink::cmd_boot_entry && f.fault.isEmpty())
        result = p == QByteArray(1, char(boxlink::boot_entry_arg)) ? QStringLiteral("boot loader entered")
                                                                   : QStringLiteral("ignored");
    else
        result = QStringLiteral("no reply");
    if (f.command == boxlink::cmd_check && f.status == 0)
        result += QStringLiteral(" (checksum confirmed)");
    if (f.command == boxlink::cmd_ok && f.answered)
        result += QStringLiteral(" (application started)");
    if (!f.fault.isEmpty())
        result += QStringLiteral(" [fault: %1]").arg(f.fault);
    return QStringLiteral("%1 -> %2").arg(what, result);
}

} // namespace boxsim
