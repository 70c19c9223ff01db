// Fuzz target: image preparation and the image checksum on arbitrary bytes,
// as any file given to the build or to kest-flash --image may hold. Checks
// usability against the rule, and of a usable image: whole blocks, the
// image's own bytes kept but for four 0xFF at the info block, zero fill
// shorter than a block, identity bytes straight from the image; and the
// checksum against an independent sum.
#include "firmwareimage.h"
#include "boxlink.h"
#include "plainrules.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char* what, const QByteArray& image)
{
    std::fprintf(stderr, "fuzz_image: %s (image of %d bytes: %s)\n", what, int(image.size()),
                 image.left(64).toHex(' ').constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray image(reinterpret_cast<const char*>(data), int(size));
    const firmware::PreparedImage p = firmware::prepare_image(image);
    const qint64 n = image.size();

    qint64 b = -1;
    bool usable = false;
    if (n >= 56) {
        const quint32 address = quint32(quint8(image[52])) | quint32(quint8(image[53])) << 8
            | quint32(quint8(image[54])) << 16 | quint32(quint8(image[55])) << 24;
        b = qint64(address) - 0x08004000;
        usable = b >= 0 && b + 17 <= n;
    }
    if (p.usable != usable)
        finding(usable ? "a usable image was refused" : "an unusable image was taken", image);

    const quint32 sum = firmware::image_checksum(p.data);
    if (sum != plainrules::checksum(p.data))
        finding("image_checksum differs from the plain sum", p.data);
    if (!usable)
        return 0;

    const QByteArray& d = p.data;
    if (d.size() % plainrules::block_size != 0 || d.size() < n || d.size() - n >= plainrules::block_size || d.isEmpty())
        finding("the prepared image is not the image filled to whole blocks", image);
    if (p.info_offset != b)
        finding("the info block's offset is wrong", image);
    for (qint64 i = 0; i < d.size(); ++i) {
        const char want = i >= b && i < b + 4 ? char(0xFF) : i < n ? image[int(i)] : '\0';
        if (d[int(i)] != want)
            finding("a byte of the prepared image is wrong", image);
    }
    if (p.identity != image.mid(int(b) + 4, 13) || p.identity.size() != 13)
        finding("the identity bytes are not the image's bytes b+4..b+16", image);

    // The check payload carries the length and the checksum as the box reads them.
    const QByteArray check = boxlink::check_payload(quint32(d.size()), sum);
    if (check.size() != 14 || boxlink::read_u32(check, 6) != quint32(d.size()) || boxlink::read_u32(check, 10) != sum)
        finding("the check payload does not carry length and checksum", image);
    return 0;
}
