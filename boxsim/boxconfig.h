#pragma once

#include "fault.h"

#include <QByteArray>

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace boxsim {

using std::chrono::milliseconds;

// What kind of box to emulate: who it claims to be, how much flash it has,
// how slow it erases and how it misbehaves.
struct Config
{
    static constexpr int default_flash_size = 64 * 1024; // bytes from 0x08004000

    QByteArray identity = QByteArrayLiteral("TOVRA-KEST-01"); // 13 bytes, the info reply
    int flash_size = default_flash_size;
    QByteArray holds;            // what the flash holds from 0x08004000 at the start (as an update left it); 0x00 beyond
    milliseconds erase_time{0};  // added to the delay of every erase reply
    int vanish_after_blocks = 0; // > 0: close the line after answering the N-th block written
    // A USB box starting its new firmware is enumerated again: after answering
    // the restart (ok) it leaves the line for this long and comes back on a
    // fresh one, holding what it was written. None: it stays on its line.
    std::optional<milliseconds> restart_away;
    QString serial; // the USB serial number a host's port list reports for it; empty: none
    std::vector<Fault> faults;
};

} // namespace boxsim
