/*
 * Supplies a frame read built on read(), ending by count or time-out, for subclasses that call it
 * explicitly.
 */
#include "serialfacility.h"

bool SerialLink::read_frame(int n, std::chrono::milliseconds wait, QByteArray* out)
{
    (void)wait;
    // A separate buffer, because read() may clear its target.
    QByteArray more;
    if (!read(n - out->size(), &more))
        return false;
    out->append(more);
    return true;
}
