#pragma once

#include "boxconfig.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <map>
#include <vector>

namespace boxsim {

using std::chrono::milliseconds;

// One piece of reply on the line.
struct Reply
{
    milliseconds delay{0}; // from the moment the frame's last byte was received
    QByteArray bytes;      // exactly what goes on the line (already stuffed)
    int frame = -1;        // the frame it answers: its index in BoxEmulator::frames()
};

// Everything the box does about the bytes of one receive() call.
struct Output
{
    std::vector<Reply> replies;
    bool vanish = false; // the box closes the line after sending `replies`
    bool restart = false; // the box leaves the line after sending `replies`, for Config::restart_away
};

// One frame as the box took it off the line, and what it did about it.
struct Frame
{
    quint8 address = 0;
    quint8 command = 0;
    QByteArray payload;       // unstuffed, without the command byte
    bool complete = false;    // all bytes arrived, and the length covered a command
    bool address_ok = false;  // addressed to the box (0x12)
    bool checksum_ok = false;
    bool answered = false;    // a reply went out
    int status = -1;          // status byte answered (erase, write, check); -1 when none
    QString fault;            // the faults that struck it, e.g. "silent", "late 300ms"
    // On the clock of the line that serves the box, from the box's start; -1
    // when unknown (the emulator alone keeps no time). What a test needs to
    // tell a late line from a fault.
    milliseconds came{-1}; // its last byte arrived
    milliseconds left{-1}; // the last byte of its reply left (or is due to); -1 without a reply
    // Which of the line's reads (from 0) took its last byte; -1 when unknown.
    // Frames a read takes together had waited for the box on the line.
    int read = -1;

    bool good() const { return complete && address_ok && checksum_ok; }
};

// The box's side of the link: takes raw line bytes, parses and unstuffs
// frames, keeps a model of the application flash and produces the replies,
// spoiled by the configured faults. Transport-agnostic and single-threaded.
class BoxEmulator
{
public:
    explicit BoxEmulator(Config config = Config());

    // Raw bytes from the line, in any split; what to send back. Frames with a
    // bad address or checksum are logged and get no reply. After the box has
    // vanished every byte is ignored.
    Output receive(const QByteArray& line_bytes);

    QByteArray flash() const; // the simulated application flash from 0x08004000
    const std::vector<Frame>& frames() const { return log; }
    const Config& config() const { return cfg; }
    bool booted() const { return boot_seen; }         // the boot-entry frame arrived
    bool started() const { return ok_seen; }          // the ok command arrived
    bool check_confirmed() const { return confirmed; } // the last check was answered with status 0
    bool vanished() const { return gone; }
    // Back on a fresh line after its restart: a frame begun before is forgotten.
    void came_back();
    int count(quint8 command) const;                  // good frames received per command
    int blocks_written() const { return written; }
    // The line's times, for the record: frames from index `from` on arrived
    // `at`, taken by the line's read `read`; the reply to frame `frame` (a
    // piece of it) left `at`.
    void mark_came(std::size_t from, milliseconds at, int read);
    void mark_left(int frame, milliseconds at);

private:
    enum class Stage { Idle, Address, Length, Body, Checksum };

    struct Answer
    {
        bool reply = false;
        QByteArray payload; // after the command byte
        int status = -1;
    };

    void take(quint8 byte, Output& out);
    void begin_frame();
    void abandon_frame();
    void handle(Frame frame, Output& out);
    Answer answer(const Frame& frame, const std::vector<const Fault*>& active);
    quint8 erase(const QByteArray& payload);
    quint8 write(const QByteArray& payload);
    quint8 check(const QByteArray& payload);
    bool in_flash(quint32 address, quint32 length) const;

    Config cfg;
    QByteArray mem;
    std::vector<Frame> log;
    std::vector<int> hits; // per fault rule: frames that matched its command and block
    std::map<quint8, int> counts;
    bool boot_seen = false;
    bool ok_seen = false;
    bool confirmed = false;
    bool gone = false;
    int written = 0;

    // Parser state.
    Stage stage = Stage::Idle;
    bool pending_start = false; // a 0xA5 whose partner (stuffed pair or not) is still to come
    Frame current;
    int length = 0;
    quint32 sum = 0;
};

} // namespace boxsim
