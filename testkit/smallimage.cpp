/*
 * Builds a repeatable patterned image, then overwrites four bytes with the info block's flash
 * address, so the size must cover that slot.
 */
#include "smallimage.h"

#include "firmwareimage.h"
#include "linkframe.h"

namespace smallimage {

QByteArray stored(int size, int info_offset)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 37 + 11) & 0xFF);
    QByteArray word;
    boxlink::append_u32(word, boxlink::app_address + quint32(info_offset));
    image.replace(firmware::info_address_at, 4, word);
    return image;
}

} // namespace smallimage
