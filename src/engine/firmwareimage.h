#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The firmware image as the box receives it: the info block's first word
// replaced by 0xFF bytes, zero-filled to whole 128-byte blocks.
namespace firmware {

constexpr int min_image_size = 56;     // the vector table up to slot 13
constexpr int info_address_at = 52;    // vector slot 13 keeps the info block's flash address
constexpr int info_block_size = 17;    // first word + 13 identity bytes

struct PreparedImage
{
    bool usable = false;
    qint64 info_offset = -1;  // b: info block's offset in the image
    QByteArray data;          // prog_data: L bytes, a multiple of 128
    QByteArray identity;      // the 13 identity bytes
};

// Why the box could never take this image, in words; empty when it can. An
// image is unusable when it is shorter than 56 bytes, its info block address
// lies below the application region, or its info block is not wholly inside it.
// The build, kest-flash and the worker all judge an image by this one rule.
QString image_problem(const QByteArray& image);

// Prepares an image read whole from its file; usable is false when
// image_problem names a problem.
PreparedImage prepare_image(const QByteArray& image);

// An address or sum as people read it: 0x0800F210.
QString hex_u32(quint32 v);

// Sum of the little-endian 32-bit words of the prepared image, modulo 2^32.
quint32 image_checksum(const QByteArray& prepared);

} // namespace firmware
