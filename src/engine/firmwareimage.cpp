#include "firmwareimage.h"

#include "linkframe.h"

namespace firmware {

PreparedImage prepare_image(const QByteArray& image)
{
    PreparedImage out;
    out.data = image;
    const qint64 n = image.size();
    if (n < min_image_size)
        return out;
    // Signed and without wrap-around: an address below the region gives b < 0.
    const qint64 b = qint64(boxlink::read_u32(image, info_address_at)) - qint64(boxlink::app_address);
    if (b < 0 || b + info_block_size > n)
        return out;

    for (int i = 0; i < 4; ++i)
        out.data[int(b) + i] = char(0xFF);
    const int r = int(n % boxlink::block_size);
    if (r != 0)
        out.data.append(QByteArray(boxlink::block_size - r, '\0'));
    out.identity = out.data.mid(int(b) + 4, boxlink::identity_size);
    out.info_offset = b;
    out.usable = true;
    return out;
}

quint32 image_checksum(const QByteArray& prepared)
{
    quint32 sum = 0;
    for (int at = 0; at + 4 <= prepared.size(); at += 4)
        sum += boxlink::read_u32(prepared, at);
    return sum;
}

} // namespace firmware
