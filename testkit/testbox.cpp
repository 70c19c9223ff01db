/*
 * Builds emulated boxes and images whose identities match by default, and judges an update from
 * what the box itself holds and recorded.
 */
#include "testbox.h"

#include "boxemulator.h"
#include "boxlink.h"
#include "fault.h"
#include "firmwareimage.h"
#include "testimage.h"

#include <algorithm>

namespace testbox {

boxsim::Config config(const QStringList& rules, const QByteArray& identity)
{
    boxsim::Config out;
    if (!identity.isEmpty())
        out.identity = identity;
    // Taking the maximum only enlarges: a default flash that already has the room keeps its size.
    out.flash_size = std::max(out.flash_size, built_in_room());
    QString error;
    const auto faults = boxsim::parse_faults(rules, &error);
    if (!faults)
        qFatal("bad fault rule %s", qPrintable(error));
    out.faults = *faults;
    return out;
}

QByteArray image(int blocks, const QByteArray& identity)
{
    constexpr int short_by = 3;       // bytes the last block lacks
    constexpr int info_offset = 0x40; // of the info block, inside the first block
    // With 128-byte blocks, 10 blocks give 10 * 128 - 3 = 1277 bytes.
    return testimage::stored(blocks * boxlink::block_size - short_by, info_offset,
                             identity.isEmpty() ? boxsim::Config().identity : identity);
}

int built_in_room()
{
    constexpr qint64 bytes = KEST_BUILT_IN_IMAGE_BYTES; // the image file's size when the build was configured
    // Adding block_size - 1 first makes the division round up: 1000 bytes give 1127 / 128 = 8
    // blocks, so 1024.
    return int((bytes + boxlink::block_size - 1) / boxlink::block_size * boxlink::block_size);
}

bool updated(const boxsim::BoxEmulator& box, const QByteArray& image)
{
    // An image that prepares to nothing must count as not updated: left(0) of any flash would
    // equal it.
    const QByteArray prepared = firmware::prepare_image(image).data;
    return box.check_confirmed() && box.started() && !prepared.isEmpty()
        && box.flash().left(prepared.size()) == prepared;
}

} // namespace testbox
