#pragma once

#include "testimage.h"

#include <QByteArray>

// The two small firmware images the worker is fuzzed with: one block (100
// bytes, info block at 0x40) and three blocks (300 bytes, info block at 200).
// make_seeds writes replies that match them.
namespace workerimages {

constexpr int one_block = 0;
constexpr int three_blocks = 1;

// The image as a file holds it.
inline QByteArray stored(int which)
{
    return which == one_block ? testimage::stored(100, 0x40) : testimage::stored(300, 200);
}

} // namespace workerimages
