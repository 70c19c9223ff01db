#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>

// The link protocol spoken with the box: frame layout, byte stuffing, reply
// acceptance and the fixed frames of discovery. Pure byte work, no port.
namespace boxlink {

using std::chrono::milliseconds;

constexpr quint8 FStart = 0xA5;   // start byte; also the one value that stuffing doubles
constexpr quint8 addr_box = 0x12; // byte 1 of every frame the host sends
constexpr quint8 addr_pc = 0x21;  // byte 1 of every reply the host accepts

// Command codes.
constexpr quint8 cmd_test = 0x01;
constexpr quint8 cmd_info = 0xE0;
constexpr quint8 cmd_erase = 0xF1;
constexpr quint8 cmd_write = 0xF2;
constexpr quint8 cmd_check = 0xF3;
constexpr quint8 cmd_ok = 0xF4;
constexpr quint8 cmd_boot_entry = 0xB0; // only ever sent inside boot_entry_frame

// Argument of the boot-entry command agreed with the box's firmware: "enter
// the boot loader".
constexpr quint8 boot_entry_arg = 0x5A;

constexpr quint32 app_address = 0x08004000; // start of the box's application region
constexpr int block_size = 128;             // bytes per write command
constexpr int max_reply = 256;              // bytes asked for by one reply read
constexpr int probe_answer_size = 7;        // bytes of the box's answer to the probe

constexpr milliseconds probe_timeout{100}; // read time-out of a discovery connection
constexpr milliseconds link_timeout{70};   // read time-out of the worker's port

// Reply bytes the steps judge (0-based, in the unstuffed reply).
constexpr int erase_status_at = 5;
constexpr int write_status_at = 9;
constexpr int check_status_at = 5;
constexpr int identity_at = 4;     // first of the box's 13 identity bytes
constexpr int identity_size = 13;

// Discovery: the test command's frame, and the boot-entry frame sent right
// after a good answer. Both are constants, sent as they stand.
QByteArray probe_frame();
QByteArray boot_entry_frame();

// Lays out start, `address`, length, command, payload and checksum
// (unstuffed), the payload as it stands: the one frame layout of both sides.
QByteArray lay_out_frame(quint8 address, quint8 cmd, const QByteArray& payload);
// A frame the host sends, to the box's address. An empty payload is sent as
// one zero byte.
QByteArray build_frame(quint8 cmd, const QByteArray& payload = QByteArray(1, '\0'));
// Byte stuffing: every 0xA5 after byte 0 gets a second 0xA5 after it.
QByteArray adhead(const QByteArray& frame);
// Unstuffing: each 0xA5 0xA5 pair, scanned from byte 0, becomes one 0xA5.
QByteArray dehead(const QByteArray& received);
// Where the first whole reply frame in bytes off the line ends: the number of
// bytes up to and including its (stuffed) checksum, bytes before its start
// byte included; 0 while no frame is complete. The frame is its start byte
// plus as many unstuffed bytes as its length byte says (address, length,
// command, payload, checksum), unstuffed as dehead() does; a final 0xA5 waits
// for the byte after it, which may be its partner.
int frame_end(const QByteArray& received);
// Reply acceptance: at least 4 bytes, checksum over bytes 1..n-2 in the last
// byte, host address in byte 1, the answered command in byte 3.
bool reply_accepted(const QByteArray& reply, quint8 code);
// The probe answer: exactly 7 bytes read, beginning A5 21.
bool probe_answer_good(const QByteArray& answer);
// Byte `at` of an accepted reply is 0; false when the reply is too short.
bool status_ok(const QByteArray& reply, int at);

QByteArray erase_payload(quint32 length);
QByteArray write_payload(int block, const QByteArray& prepared);
QByteArray check_payload(quint32 length, quint32 checksum);

void append_u16(QByteArray& out, quint16 v);
void append_u32(QByteArray& out, quint32 v);
quint32 read_u32(const QByteArray& in, int at); // caller checks the bounds

} // namespace boxlink
