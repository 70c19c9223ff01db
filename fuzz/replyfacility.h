#pragma once

#include "serialfacility.h"

#include <boxemulator.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// A serial-port facility for fuzzing the worker: one port, "ttyFUZZ", whose
// box is a well-behaved emulator until the worker reaches a chosen step and
// from then on is the fuzz input. Each frame written from then on takes one
// item from the input: a reply, silence, a failing write, a failing next
// read, or the line vanishing for good. Pauses take no time. Optionally a port
// held by another program is listed first, and the boot step's open fails.
//
// Input: byte 0 = setup (bits 0-2 the step from which the input answers,
// 0 = discovery .. 6 = ok, 7 taken as 0; bit 3 the three-block image; bit 4 a
// held port listed first; bit 5 the boot step's open fails; bit 6 the worker
// in fast mode, with framed reads); then items:
//   0x00-0xEF  a reply of that many bytes, which follow
//   0xF0       this write fails
//   0xF1       the next read fails
//   0xF2       the line vanishes: every later operation fails
//   0xF3-0xFF  no reply
// An exhausted input answers nothing.
class ReplyFacility : public SerialFacility
{
public:
    // One write or read on the box's port, in order.
    struct Op
    {
        bool write = false;
        QByteArray bytes; // write: the frame, unstuffed; read: the raw bytes returned
        bool ok = true;   // false: the port failed
    };

    ReplyFacility(const uint8_t* data, size_t size, QByteArray identity);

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

    QStringList list_ports() override;
    std::unique_ptr<SerialLink> open(const QString& name, std::chrono::milliseconds read_timeout) override;
    void sleep(std::chrono::milliseconds) override {}

    bool write(const QByteArray& bytes);
    bool read(int n, QByteArray* out);
    bool read_frame(int n, QByteArray* out);
    bool discard_input();
    void close();

    int opens() const { return opens_; }
    bool is_open() const { return open_; }
    bool two_open_at_once() const { return overlap_; }
    const std::vector<Op>& ops() const { return ops_; }

private:
    bool fuzzing(const QByteArray& frame);
    int next_item();

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 1;
    int setup_ = 0;
    boxsim::BoxEmulator box_;
    bool switched_ = false;
    bool boot_seen_ = false;
    bool open_ = false;
    bool overlap_ = false;
    bool vanished_ = false;
    bool next_read_fails_ = false;
    int opens_ = 0;
    QByteArray input_;
    std::vector<Op> ops_;
};
