#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

// The protocol as the tests restate it, written out once, plainly and apart
// from the engine. tst_updateplan holds src/engine/updateplan against these
// numbers, the fuzz targets hold the engine's link rules against these rules,
// and every other test that names a step's value, the write progress, the
// final event or a timing reads it here. It keeps its own copy on purpose and
// must never read updateplan: an oracle that read the table it checks would
// pass any change to it. A change to the protocol therefore touches two
// files: updateplan and this one.
namespace plainrules {

// The steps in their order, each with the event that announces it.
struct Announcement
{
    const char* name;
    int value;
};
constexpr int step_count = 7;
constexpr Announcement steps[step_count] = {
    {"found", 2}, {"boot", 4}, {"info", 6}, {"erase", 8}, {"write", 10}, {"check", 97}, {"ok", 100},
};
// Positions in `steps`.
enum Index { found, boot, info, erase, write, check, ok };

// The final event: its name, and its value after success and after failure.
constexpr const char* final_name = "ans";
constexpr int success = 100;
constexpr int failure = 0;

// Before each attempt of block j of k the write step sends
// (write, 13 + 85 * j / k), rounded down; 98 itself is never reached.
constexpr int write_low = 13;
constexpr int write_high = 98;
constexpr int write_progress(int j, int k)
{
    return write_low + int(qint64(write_high - write_low) * j / k);
}

// Timings and sizes.
constexpr int link_timeout_ms = 70;      // the read time-out of the worker's port
constexpr int identity_pause_ms = 1000;  // before the first info attempt
constexpr int block_size = 128;          // bytes per write block; the prepared image is a multiple of it

// An unstuffed reply is accepted: at least 4 bytes, sender 0x21, the command
// echoed in byte 3, and the low byte of the sum of bytes 1..n-2 in the last.
bool accepted(const QByteArray& reply, quint8 code);

// The image checksum: the sum of the little-endian 32-bit words, wrapping.
quint32 checksum(const QByteArray& prepared);

// A run's events written out, for tables of cases, comma-separated: a step's
// name alone ("boot": its announcement), "write j/k" (the progress of block j
// of k), "succeeded" or "failed" (the final event), or any name with a value
// of its own ("boot 5").
QList<QPair<QString, int>> events(const QString& text);

} // namespace plainrules
