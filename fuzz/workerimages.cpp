/*
 * Fills each image from a fixed byte pattern, then overwrites four bytes with the info block's
 * address, counted from the application's start, so equal arguments give equal images.
 */
#include "workerimages.h"

#include "firmwareimage.h"
#include "linkframe.h"

namespace workerimages {

QByteArray stored(int which)
{
    const int size = which == one_block ? 100 : 300;
    const int info_offset = which == one_block ? 0x40 : 200;
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 37 + 11) & 0xFF);
    QByteArray word;
    boxlink::append_u32(word, boxlink::app_address + quint32(info_offset));
    image.replace(firmware::info_address_at, 4, word);
    return image;
}

} // namespace workerimages
