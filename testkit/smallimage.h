#pragma once

#include <QByteArray>

// A usable firmware image of `size` bytes, as a file holds it: patterned
// bytes with its info block at `info_offset`, so an update takes
// ceil(size / 128) blocks instead of the built-in image's 368.
namespace smallimage {

QByteArray stored(int size, int info_offset = 0x40);

} // namespace smallimage
