/*
 * Reads an image file and derives its facts in a fixed order: file checks, capped read,
 * preparation, then the checksum or the reason for refusal. Each early return leaves an error
 * text, which is what makes usable() false.
 */
#include "imagefacts.h"

#include "linkframe.h"

#include <QFile>
#include <QFileInfo>

// The ":/" prefix makes this a Qt resource path, which QFile opens like a file. built_in()
// compares the strings, so only this exact spelling counts as built in.
const QString ImageFacts::built_in_path = QStringLiteral(":/bg/KestApp.bin");

int ImageFacts::blocks() const
{
    return int(prepared.data.size() / boxlink::block_size);
}

ImageFacts ImageFacts::read(const QString& path)
{
    ImageFacts f;
    f.path = path;
    const QFileInfo info(path);
    if (info.isDir()) {
        f.error = QStringLiteral("cannot read image %1: it is a directory").arg(path);
        return f;
    }
    if (info.exists() && !info.isFile()) {
        f.error = QStringLiteral("cannot read image %1: not a regular file").arg(path);
        return f;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        f.error = QStringLiteral("cannot read image %1: %2").arg(path, file.errorString());
        return f;
    }
    // One byte past the cap tells a file that grew after the check above.
    f.bytes = file.read(max_file_size + 1);
    if (f.bytes.size() > max_file_size) {
        f.error = QStringLiteral("cannot read image %1: larger than %2 MiB, no box takes an image "
                                 "that size").arg(path).arg(max_file_mib);
        f.bytes.clear();
        return f;
    }
    const QByteArray& image = f.bytes;
    f.length = image.size();
    f.prepared = firmware::prepare_image(image);
    if (f.length >= firmware::min_image_size)
        f.info_address = boxlink::read_u32(image, firmware::info_address_at);
    // The checksum covers the prepared data, not the file as stored, and stays 0 for an unusable
    // image.
    if (f.prepared.usable) {
        f.checksum = firmware::image_checksum(f.prepared.data);
        return f;
    }

    f.error = QStringLiteral("image %1 is unusable: ").arg(path) + firmware::image_problem(image);
    return f;
}
