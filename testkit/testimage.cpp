/*
 * Builds patterned firmware images in memory and handles the files tests leave on disk. An image
 * is made in layers, pattern first, then the info address, then the identity, as each later layer
 * overwrites part of the pattern.
 */
#include "testimage.h"

#include "firmwareimage.h"
#include "boxlink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace testimage {

QByteArray stored(int size, int info_offset, const QByteArray& identity)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 37 + 11) & 0xFF);
    image = with_info_address(image, boxlink::app_address + quint32(info_offset));
    const int identity_at = info_offset + 4; // after the info block's first word
    // An identity that does not fit is left out whole, since replacing past the end would lengthen
    // the image. With the offset 0x40 it starts at byte 68, so 13 bytes need a size of at least
    // 81.
    if (!identity.isEmpty() && identity_at + identity.size() <= size)
        image.replace(identity_at, identity.size(), identity);
    return image;
}

QByteArray with_info_address(QByteArray image, quint32 address)
{
    if (image.size() < firmware::info_address_at + 4)
        return image;
    QByteArray word;
    boxlink::append_u32(word, address);
    image.replace(firmware::info_address_at, 4, word);
    return image;
}

QString write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    // The file closes on return, which flushes its bytes before the caller uses the path.
    return path;
}

QString save_path(const QString& name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

} // namespace testimage
