#pragma once

#include <QByteArray>
#include <QString>

// Firmware images and files the tests make. Every test, fuzz target and soak
// run builds its images here.
namespace testimage {

// A firmware image of `size` bytes as a file holds it: patterned bytes, vector
// slot 13 holding the info block's flash address (application start plus
// `info_offset`) and, when given, the 13 `identity` bytes at the info block's
// identity. Usable when the info block lies wholly inside the image.
QByteArray stored(int size, int info_offset = 0x40, const QByteArray& identity = QByteArray());
// `image` with vector slot 13 holding `address`, its info block's flash
// address, whatever the image's size (a slot past its end is not written).
QByteArray with_info_address(QByteArray image, quint32 address);

// Writes `bytes` to the file at `path`, replacing it, and gives the path back;
// ends the program when the file cannot be written.
QString write_file(const QString& path, const QByteArray& bytes);

// Where a test leaves a picture or file for a person to look at: beside the
// test program.
QString save_path(const QString& name);

} // namespace testimage
