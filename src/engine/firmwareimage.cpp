#include "firmwareimage.h"

#include "boxlink.h"

#include <QtEndian>

namespace firmware {

QString hex_u32(quint32 v)
{
    // Only the digits are upper-cased; the prefix is joined afterwards and keeps its small x.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

namespace {

// The info block's offset b in the image, or -1 when the image is unusable.
qint64 info_offset(const QByteArray& image)
{
    const qint64 n = image.size();
    if (n < min_image_size)
        return -1;
    // Signed and without wrap-around: an address below the region gives b < 0.
    const qint64 b = qint64(boxlink::read_u32(image, info_address_at)) - qint64(boxlink::app_address);
    // An address of 0x08004100 gives b = 256, which needs an image of at least 273 bytes.
    return b < 0 || b + info_block_size > n ? -1 : b;
}

} // namespace

QString image_problem(const QByteArray& image)
{
    const qint64 n = image.size();
    if (info_offset(image) >= 0)
        return QString();
    if (n < min_image_size)
        return QStringLiteral("%1 bytes, at least %2 are needed").arg(n).arg(min_image_size);
    const quint32 address = boxlink::read_u32(image, info_address_at);
    const qint64 b = qint64(address) - qint64(boxlink::app_address);
    if (b < 0)
        return QStringLiteral("info block address %1 (word at offset %2) lies below the application region %3")
            .arg(hex_u32(address)).arg(info_address_at).arg(hex_u32(boxlink::app_address));
    return QStringLiteral("info block at offset %1 ends at %2, past the image's %3 bytes")
        .arg(b).arg(b + info_block_size).arg(n);
}

PreparedImage prepare_image(const QByteArray& image)
{
    PreparedImage out;
    out.data = image;
    const qint64 n = image.size();
    const qint64 b = info_offset(image);
    if (b < 0)
        return out;

    // The identity starts at b + 4, so it survives this overwrite.
    for (int i = 0; i < 4; ++i)
        out.data[int(b) + i] = char(0xFF);
    // For 1000 bytes r is 104, and 24 zeros bring the image to 1024.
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
    const char* words = prepared.constData();
    for (int at = 0; at + 4 <= prepared.size(); at += 4)
        sum += qFromLittleEndian<quint32>(words + at);
    return sum;
}

} // namespace firmware
