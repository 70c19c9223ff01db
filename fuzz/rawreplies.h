#pragma once

#include "boxemulator.h"
#include "testbox.h"
#include "virtualfacility.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// The box of the worker's fuzz target, in its "raw replies" mode: a port on
// the virtual-time facility, "ttyFUZZ", whose box is the emulator, well
// behaved until the worker reaches a chosen step, and from then on the fuzz
// input. Each frame written from then on takes one item from the input: a
// reply, silence, a failing write, a failing next read, or the line
// vanishing for good. Optionally a port held by another program is listed
// first, and the boot step's open fails.
//
// Input: byte 0 = setup (bits 0-2 the step from which the input answers,
// 0 = discovery .. 6 = ok, 7 taken as 0; bit 3 the three-block image; bit 4 a
// held port listed first; bit 5 the boot step's open fails; bit 6 the worker
// in fast mode, with framed reads); then items:
//   0x00-0xEF  a reply of that many bytes, which follow
//   0xF0       this write fails
//   0xF1       the next read fails
//   0xF2       the line vanishes: this write and every later operation fail
//   0xF3-0xFF  no reply
// An exhausted input answers nothing.
class RawReplies
{
public:
    static constexpr int setup_step_mask = 0x07;
    static constexpr int setup_big_image = 0x08;
    static constexpr int setup_held_port = 0x10;
    static constexpr int setup_boot_open_fails = 0x20;
    static constexpr int setup_fast = 0x40;
    static constexpr int item_reply_max = 0xEF;
    static constexpr int item_fail_write = 0xF0;
    static constexpr int item_fail_next_read = 0xF1;
    static constexpr int item_vanish = 0xF2;
    static constexpr int item_silence = 0xFF; // as any of 0xF3-0xFF

    static const QString port; // the box's port

    // The image the worker updates with: the tests' small image of one
    // block, or of three with setup_big_image.
    static QByteArray image(bool big) { return testbox::image(big ? 3 : 1); }

    // Sets up `facility` (the box's port, and the held port if asked for) to
    // answer from `data`, which must outlive the facility.
    static void serve(VirtualFacility& facility, const uint8_t* data, size_t size, QByteArray identity);

    RawReplies(const uint8_t* data, size_t size, QByteArray identity);
    VirtualFacility::Answer operator()(const QByteArray& written);

private:
    bool fuzzing(const QByteArray& frame);
    int next_item();

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 1;
    int setup_ = 0;
    std::shared_ptr<boxsim::BoxEmulator> box_;
    bool switched_ = false;
    bool boot_seen_ = false;
};
