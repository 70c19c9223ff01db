#include "boxlink.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace boxlink {

namespace {

quint8 byte_at(const QByteArray& bytes, int i)
{
    return static_cast<quint8>(bytes.at(i));
}

quint8 sum8(const QByteArray& bytes, int from, int to_inclusive)
{
    quint32 sum = 0;
    for (int i = from; i <= to_inclusive; ++i)
        sum += byte_at(bytes, i);
    return static_cast<quint8>(sum);
}

} // namespace

QByteArray probe_frame()
{
    // The default payload of one zero byte gives A5 12 02 01 00 15, where 15 is 12 + 02 + 01 + 00.
    return build_frame(cmd_test);
}

QByteArray boot_entry_frame()
{
    // Gives A5 12 02 B0 5A 1E: the sum is 0x11E and only its low byte is kept. No A5 follows byte
    // 0, so stuffing would leave this frame unchanged.
    return build_frame(cmd_boot_entry, QByteArray(1, char(boot_entry_arg)));
}

QByteArray lay_out_frame(quint8 address, quint8 cmd, const QByteArray& payload)
{
    Q_ASSERT(payload.size() <= 254); // the length byte counts command and payload
    QByteArray frame;
    frame.reserve(payload.size() + 5);
    frame.append(char(FStart));
    frame.append(char(address));
    frame.append(char(payload.size() + 1));
    frame.append(char(cmd));
    frame.append(payload);
    // The range is fixed before the checksum is appended, so the sum covers address through
    // payload and leaves out the start byte.
    frame.append(char(sum8(frame, 1, frame.size() - 1)));
    return frame;
}

QByteArray build_frame(quint8 cmd, const QByteArray& payload)
{
    return lay_out_frame(addr_box, cmd, payload.isEmpty() ? QByteArray(1, '\0') : payload);
}

// Both stuffing directions run once per frame of every exchange: they fill
// a buffer of the largest size through a pointer and cut it to length,
// instead of appending byte by byte.
QByteArray adhead(const QByteArray& frame)
{
    const int n = frame.size();
    QByteArray out(2 * n, Qt::Uninitialized);
    const char* in = frame.constData();
    const char* const end = in + n;
    char* to = out.data();
    if (n > 0)
        *to++ = *in++; // the frame's own start byte stays single
    // Runs without a start byte are copied whole; a block of image bytes
    // holds one start byte value in two on average.
    while (in < end) {
        const void* found = std::memchr(in, char(FStart), size_t(end - in));
        const char* run_end = found ? static_cast<const char*>(found) + 1 : end;
        std::memcpy(to, in, size_t(run_end - in));
        to += run_end - in;
        in = run_end;
        if (found)
            *to++ = char(FStart);
    }
    out.truncate(int(to - out.constData()));
    return out;
}

QByteArray dehead(const QByteArray& received)
{
    const int n = received.size();
    QByteArray out(n, Qt::Uninitialized);
    const char* in = received.constData();
    char* to = out.data();
    for (int i = 0; i < n; ++i) {
        *to++ = in[i];
        if (quint8(in[i]) == FStart && i + 1 < n && quint8(in[i + 1]) == FStart)
            ++i; // drop the partner; pairs never overlap
    }
    out.truncate(int(to - out.constData()));
    return out;
}

int frame_end(const QByteArray& received)
{
    const int start = received.indexOf(char(FStart));
    if (start < 0)
        return 0;
    constexpr int length_at = 2;      // the length byte, counted in unstuffed bytes from the start byte
    constexpr int around_length = 4;  // start, address, length and checksum beside what the length counts
    int wanted = length_at + 1;       // unstuffed bytes needed before the length is known
    int unstuffed = 0;
    for (int i = start; i < received.size(); ++i) {
        const bool pair_starts = byte_at(received, i) == FStart;
        if (pair_starts && i + 1 == received.size())
            return 0; // its partner may still be on its way
        const quint8 value = byte_at(received, i);
        if (pair_starts && byte_at(received, i + 1) == FStart)
            ++i;
        // Before its increment, unstuffed is the index of the current byte. A length byte of 2
        // makes wanted 6, so an unstuffed reply like A5 21 02 F4 00 17 ends after six bytes.
        if (unstuffed == length_at)
            wanted = value + around_length;
        if (++unstuffed == wanted)
            return i + 1;
    }
    return 0;
}

bool reply_accepted(const QByteArray& reply, quint8 code)
{
    const int n = reply.size();
    // Four bytes are the least for which every index read below exists.
    if (n < 4)
        return false;
    return sum8(reply, 1, n - 2) == byte_at(reply, n - 1)
        && byte_at(reply, 1) == addr_pc
        && byte_at(reply, 3) == code;
}

bool probe_answer_good(const QByteArray& answer)
{
    return answer.size() == probe_answer_size
        && byte_at(answer, 0) == FStart && byte_at(answer, 1) == addr_pc;
}

bool status_ok(const QByteArray& reply, int at)
{
    return at < reply.size() && byte_at(reply, at) == 0;
}

void append_u16(QByteArray& out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

void append_u32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

quint32 read_u32(const QByteArray& in, int at)
{
    Q_ASSERT(at >= 0 && at + 4 <= in.size());
    return qFromLittleEndian<quint32>(in.constData() + at);
}

QByteArray erase_payload(quint32 length)
{
    QByteArray p(1, '\0');
    append_u32(p, app_address);
    append_u32(p, length);
    return p;
}

QByteArray write_payload(int block, const QByteArray& prepared)
{
    QByteArray p;
    p.reserve(1 + 4 + block_size);
    p.append('\0');
    append_u32(p, app_address + quint32(block_size) * quint32(block));
    const int from = block * block_size;
    p.append(prepared.constData() + from, std::max(0, std::min(block_size, int(prepared.size()) - from)));
    return p;
}

QByteArray check_payload(quint32 length, quint32 checksum)
{
    QByteArray p;
    append_u16(p, 0);
    append_u32(p, app_address);
    append_u32(p, length);
    append_u32(p, checksum);
    return p;
}

} // namespace boxlink
