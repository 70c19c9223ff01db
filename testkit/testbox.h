#pragma once

#include "boxconfig.h"

#include <QByteArray>
#include <QStringList>

namespace boxsim {
class BoxEmulator;
}

// The emulated boxes the tests update.
namespace testbox {

// A box claiming `identity` (the emulator's own when empty) that misbehaves
// by `rules`, fault rules in the text form kest-boxsim takes. A rule that does
// not parse ends the program, naming it: a typo must never give a box without
// the fault and so a test that passes for nothing. Its flash has room for the
// firmware image this build carries, whatever that image's size: a box is
// made for its firmware, and the emulator's own size fits only small ones.
boxsim::Config config(const QStringList& rules = {}, const QByteArray& identity = QByteArray());

// The small image the tests update such a box with: `blocks` 128-byte blocks,
// the last a few bytes short so that preparing it appends zeros, its info
// block carrying `identity` (the emulator's own, which config() gives, when
// empty).
QByteArray image(int blocks, const QByteArray& identity = QByteArray());

// The bytes of flash the built-in image takes once prepared: its length
// rounded up to whole blocks.
int built_in_room();

// Whether `box` was updated with `image`, by its own record: it holds the
// image as the host prepares it, confirmed its checksum and was told to
// start it.
bool updated(const boxsim::BoxEmulator& box, const QByteArray& image);

} // namespace testbox
