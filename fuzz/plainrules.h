#pragma once

#include <QByteArray>

// The protocol's rules written out again, plainly and apart from the engine,
// so the fuzzers can hold the engine's versions against them.

// An unstuffed reply is accepted: at least 4 bytes, sender 0x21, the command
// echoed in byte 3, and the low byte of the sum of bytes 1..n-2 in the last.
bool plain_accepted(const QByteArray& reply, quint8 code);

// The image checksum: the sum of the little-endian 32-bit words, wrapping.
quint32 plain_checksum(const QByteArray& prepared);
