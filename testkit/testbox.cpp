#include "testbox.h"

#include "boxemulator.h"
#include "boxlink.h"
#include "fault.h"
#include "firmwareimage.h"
#include "testimage.h"

namespace testbox {

boxsim::Config config(const QStringList& rules, const QByteArray& identity)
{
    boxsim::Config out;
    if (!identity.isEmpty())
        out.identity = identity;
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
    return testimage::stored(blocks * boxlink::block_size - short_by, info_offset,
                             identity.isEmpty() ? boxsim::Config().identity : identity);
}

bool updated(const boxsim::BoxEmulator& box, const QByteArray& image)
{
    const QByteArray prepared = firmware::prepare_image(image).data;
    return box.check_confirmed() && box.started() && !prepared.isEmpty()
        && box.flash().left(prepared.size()) == prepared;
}

} // namespace testbox
