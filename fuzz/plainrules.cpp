/*
 * Judges an unstuffed reply and sums an image with plain byte loops that keep no state and call
 * nothing from the engine.
 */
#include "plainrules.h"

bool plain_accepted(const QByteArray& r, quint8 code)
{
    if (r.size() < 4)
        return false;
    unsigned sum = 0;
    for (int i = 1; i < r.size() - 1; ++i)
        sum += quint8(r[i]);
    return quint8(sum) == quint8(r[r.size() - 1]) && quint8(r[1]) == 0x21 && quint8(r[3]) == code;
}

quint32 plain_checksum(const QByteArray& p)
{
    quint32 sum = 0;
    // Bytes behind the last whole word are left out: 10 bytes give two words.
    for (int i = 0; i + 3 < p.size(); i += 4)
        sum += quint32(quint8(p[i])) | quint32(quint8(p[i + 1])) << 8 | quint32(quint8(p[i + 2])) << 16
            | quint32(quint8(p[i + 3])) << 24;
    return sum;
}
