/*
 * Judges a finished update from two records: the facility's log of port operations, and the
 * emulated box's flash, frames and started flag. Each function gathers every broken rule it finds
 * instead of stopping at the first, so an empty list means the run was sound.
 */
#include "linerules.h"

#include "boxlink.h"

#include <algorithm>

namespace linerules {

QStringList port_breaks(const VirtualFacility& facility)
{
    QStringList broken;
    QString open_now;
    for (const VirtualFacility::Op& op : facility.ops()) {
        // A refused attempt is logged as OpenFailed, so trying a second port in vain breaks no
        // rule.
        if (op.kind == VirtualFacility::Op::Open) {
            if (!open_now.isEmpty())
                broken << QStringLiteral("%1 opened while %2 was still open").arg(op.port, open_now);
            open_now = op.port;
        } else if (op.kind == VirtualFacility::Op::Close && op.port == open_now) {
            open_now.clear();
        }
    }
    for (const QString& port : facility.ports()) {
        if (facility.is_open(port))
            broken << QStringLiteral("%1 still open after the worker was released").arg(port);
    }
    return broken;
}

QStringList false_success(const boxsim::BoxEmulator& box, const QByteArray& prepared)
{
    QStringList why;
    // An empty image would match the start of any flash, so it counts as a difference outright.
    if (prepared.isEmpty() || box.flash().left(prepared.size()) != prepared)
        why << QStringLiteral("the flash differs from the prepared image");
    const auto& frames = box.frames();
    const bool confirmed = std::any_of(frames.begin(), frames.end(), [](const boxsim::Frame& f) {
        return f.good() && f.command == boxlink::cmd_check && f.answered && f.status == 0;
    });
    if (!confirmed)
        why << QStringLiteral("the box never confirmed the checksum");
    if (!box.started())
        why << QStringLiteral("the box never got the ok command");
    return why;
}

} // namespace linerules
