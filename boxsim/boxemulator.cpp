/*
 * Plays the box's end of the serial line: it parses the host's bytes, carries out the commands on
 * a flash held in memory and returns the replies with the delays they are due after. receive
 * undoes the byte stuffing and feeds take, which gathers one frame and passes it to handle; handle
 * picks the faults that strike, lets answer execute the command and shapes the reply. Parser state
 * lives between calls, so a frame may arrive in pieces. Nothing here waits or sends: the caller
 * does, and reports times back through mark_came and mark_left, which find frames by their index
 * in the log.
 */
#include "boxemulator.h"

#include "boxlink.h"
#include "replyframe.h"

#include <QStringList>

#include <algorithm>

namespace boxsim {

namespace {

constexpr quint8 status_done = 0x00;
constexpr quint8 status_failed = 0x01; // a range outside the flash, a bad payload, a wrong sum
constexpr quint8 flash_fill = 0x00;    // the flash as found: anything but erased 0xFF
constexpr quint8 flash_erased = 0xFF;

// Payload sizes the box can parse (after the command byte).
constexpr int erase_payload_size = 9;
// One leading byte, the 4-byte address, then the block's data.
constexpr int write_payload_size = 5 + boxlink::block_size;
// Two leading bytes, then address, byte count and expected sum, 4 bytes each.
constexpr int check_payload_size = 14;

quint8 byte_at(const QByteArray& bytes, int i)
{
    return static_cast<quint8>(bytes.at(i));
}

// Block number of a write payload; -1 when its address is not a block start.
int block_of(const QByteArray& payload)
{
    if (payload.size() < 5)
        return -1;
    const quint32 address = boxlink::read_u32(payload, 1);
    // The lower bound is tested first because the unsigned subtraction would wrap below the start.
    // The end of the flash is not tested here; write does that.
    if (address < boxlink::app_address || (address - boxlink::app_address) % boxlink::block_size != 0)
        return -1;
    return int((address - boxlink::app_address) / boxlink::block_size);
}

// The text kept in the frame's log entry; a Corrupt fault at 3 with mask 0x0f reads "corrupt
// 3/0x0f".
QString describe(const Fault& f)
{
    switch (f.kind) {
    case Fault::Kind::Silent:
        return QStringLiteral("silent");
    case Fault::Kind::Late:
        return QStringLiteral("late %1ms").arg(f.delay.count());
    case Fault::Kind::Split:
        return QStringLiteral("split %1/%2ms").arg(f.at).arg(f.delay.count());
    case Fault::Kind::Corrupt:
        return QStringLiteral("corrupt %1/0x%2").arg(f.at).arg(f.mask, 2, 16, QLatin1Char('0'));
    case Fault::Kind::Refuse:
        return QStringLiteral("refuse %1").arg(f.status);
    case Fault::Kind::Identity:
        return QStringLiteral("identity");
    case Fault::Kind::Vanish:
        return QStringLiteral("vanish");
    case Fault::Kind::Reply:
        return QStringLiteral("reply %1").arg(QString::fromLatin1(f.bytes.toHex()));
    }
    return QString();
}

// The list keeps the order of the configuration, so of two striking faults of one kind the earlier
// configured one counts.
const Fault* first_of(const std::vector<const Fault*>& active, Fault::Kind kind)
{
    for (const Fault* f : active) {
        if (f->kind == kind)
            return f;
    }
    return nullptr;
}

} // namespace

BoxEmulator::BoxEmulator(Config config)
    : cfg(std::move(config))
    , mem(qMax(0, cfg.flash_size), char(flash_fill))
    , hits(cfg.faults.size(), 0)
{
    // The flash keeps its size: longer contents are cut, and shorter ones leave the fill byte
    // behind them.
    mem.replace(0, std::min(cfg.holds.size(), mem.size()), cfg.holds.left(mem.size()));
}

Output BoxEmulator::receive(const QByteArray& line_bytes)
{
    Output out;
    for (const char c : line_bytes) {
        // Once the box has vanished, the rest of this chunk and all later input is dropped.
        if (gone)
            break;
        const quint8 b = static_cast<quint8>(c);
        // The byte after a 0xA5 decides its meaning. Inside a frame A5 A5 is one data byte A5,
        // while A5 02 drops that frame and opens a new one whose address is 02. The flag outlives
        // the call, so the two bytes may come in separate chunks.
        if (pending_start) {
            pending_start = false;
            if (b == boxlink::FStart) {
                // A stuffed pair: one data byte inside a frame, noise outside.
                if (stage != Stage::Idle)
                    take(b, out);
                continue;
            }
            // A lone 0xA5 starts a frame, even in the middle of another one.
            if (stage != Stage::Idle)
                abandon_frame();
            begin_frame();
            take(b, out);
            continue;
        }
        if (b == boxlink::FStart) {
            pending_start = true;
            continue;
        }
        if (stage != Stage::Idle)
            take(b, out);
    }
    return out;
}

QByteArray BoxEmulator::flash() const
{
    return mem;
}

// Counts only frames that passed good(), including those a Silent fault then swallowed.
int BoxEmulator::count(quint8 command) const
{
    const auto it = counts.find(command);
    return it == counts.end() ? 0 : it->second;
}

void BoxEmulator::begin_frame()
{
    current = Frame();
    length = 0;
    sum = 0;
    stage = Stage::Address;
}

// Logs a frame cut short by a new start, with the command split off as in a whole one. It never
// reaches handle, so it is not counted and uses up no fault strike.
void BoxEmulator::abandon_frame()
{
    if (!current.payload.isEmpty()) {
        current.command = byte_at(current.payload, 0);
        current.payload.remove(0, 1);
    }
    current.address_ok = current.address == boxlink::addr_box;
    log.push_back(current);
    stage = Stage::Idle;
}

void BoxEmulator::take(quint8 byte, Output& out)
{
    switch (stage) {
    case Stage::Idle:
        return;
    case Stage::Address:
        current.address = byte;
        sum = byte;
        stage = Stage::Length;
        return;
    case Stage::Length:
        length = byte;
        sum += byte;
        // The length covers the command byte and its payload. A length of 0 goes straight to the
        // checksum and ends as an incomplete frame, having no command.
        stage = length > 0 ? Stage::Body : Stage::Checksum;
        return;
    case Stage::Body:
        // Command and payload gather in `payload` until the frame is whole.
        current.payload.append(char(byte));
        sum += byte;
        if (current.payload.size() == length)
            stage = Stage::Checksum;
        return;
    case Stage::Checksum:
        stage = Stage::Idle;
        // The sum runs over address, length and body, and its low byte must match: 01 + 01 + 10
        // (hex) expects 12.
        current.checksum_ok = (sum & 0xFF) == byte;
        current.address_ok = current.address == boxlink::addr_box;
        current.complete = length > 0;
        if (current.complete) {
            current.command = byte_at(current.payload, 0);
            current.payload.remove(0, 1);
        }
        handle(current, out);
        return;
    }
}

void BoxEmulator::handle(Frame frame, Output& out)
{
    if (!frame.good()) {
        log.push_back(frame);
        return;
    }
    ++counts[frame.command];

    std::vector<const Fault*> active;
    QStringList notes;
    for (std::size_t i = 0; i < cfg.faults.size(); ++i) {
        const Fault& f = cfg.faults[i];
        if (f.command != frame.command)
            continue;
        if (f.block >= 0 && block_of(frame.payload) != f.block)
            continue;
        // Every frame that matches command and block advances the count, whether or not the fault
        // strikes. With a fault on block 3, writes to other blocks do not count, and the second
        // write of block 3 is asked about as 2.
        if (f.strikes_on(++hits[i])) {
            active.push_back(&f);
            notes << describe(f);
        }
    }
    frame.fault = notes.join(QStringLiteral(", "));

    // Leaves before answer runs, so a silenced command has no effect on the flash and no other
    // fault acts on the frame.
    if (first_of(active, Fault::Kind::Silent)) {
        log.push_back(frame);
        return;
    }

    const Answer a = answer(frame, active);
    frame.status = a.status;
    // A Reply fault sends its bytes as they are, without adhead or corruption, and even for a
    // command that has no answer. The command itself has still been carried out.
    const Fault* own = first_of(active, Fault::Kind::Reply);
    if (a.reply || own) {
        QByteArray line;
        if (own) {
            line = own->bytes;
        } else {
            QByteArray r = build_reply(frame.command, a.payload);
            // Corruption acts on the built reply before adhead, so positions count within that. A
            // position past its end changes nothing.
            for (const Fault* f : active) {
                if (f->kind == Fault::Kind::Corrupt && f->at < r.size())
                    r[f->at] = char(byte_at(r, f->at) ^ f->mask);
            }
            line = boxlink::adhead(r);
        }
        // Delays add up: an erase time of 200 ms and a Late fault of 50 ms give 250 ms.
        milliseconds delay = frame.command == boxlink::cmd_erase ? cfg.erase_time : milliseconds(0);
        for (const Fault* f : active) {
            if (f->kind == Fault::Kind::Late)
                delay += f->delay;
        }
        // Both parts carry a delay from the same origin: with 250 ms and a split of 30 ms they are
        // due at 250 and 280 ms. log.size() is the index this frame will get when it is pushed at
        // the end, so nothing may be logged in between.
        const Fault* split = first_of(active, Fault::Kind::Split);
        if (split && split->at < line.size()) {
            out.replies.push_back({delay, line.left(split->at), int(log.size())});
            out.replies.push_back({delay + split->delay, line.mid(split->at), int(log.size())});
        } else {
            out.replies.push_back({delay, line, int(log.size())});
        }
        frame.answered = true;
    }

    // answer has already run, so written includes this block. It counts successful writes, not
    // distinct blocks, and a refused write does not add to it. The reply is already queued when
    // the line closes.
    const bool last_block = frame.command == boxlink::cmd_write && a.status == status_done
        && cfg.vanish_after_blocks > 0 && written == cfg.vanish_after_blocks;
    if (first_of(active, Fault::Kind::Vanish) || last_block) {
        out.vanish = true;
        gone = true;
    } else if (frame.command == boxlink::cmd_ok && frame.answered && cfg.restart_away) {
        out.restart = true;
    }
    log.push_back(frame);
}

// Stamps every entry from the given index on, abandoned and bad frames included, as one chunk can
// complete several.
void BoxEmulator::mark_came(std::size_t from, milliseconds at, int read)
{
    for (std::size_t i = from; i < log.size(); ++i) {
        log[i].came = at;
        log[i].read = read;
    }
}

// Called with the index a reply carried. Both parts of a split reply share one index, so a later
// call overwrites the earlier time; an index outside the log is ignored.
void BoxEmulator::mark_left(int frame, milliseconds at)
{
    if (frame >= 0 && std::size_t(frame) < log.size())
        log[std::size_t(frame)].left = at;
}

// A half-received frame is dropped without a log entry, while flash, counts and log survive the
// restart.
void BoxEmulator::came_back()
{
    stage = Stage::Idle;
    pending_start = false;
}

BoxEmulator::Answer BoxEmulator::answer(const Frame& frame, const std::vector<const Fault*>& active)
{
    Answer a;
    const QByteArray zero(1, '\0');
    // A refusal replaces the execution of erase, write and check, so the flash stays as it was.
    // The other commands take no notice of it.
    const Fault* refuse = first_of(active, Fault::Kind::Refuse);
    switch (frame.command) {
    case boxlink::cmd_test:
    case boxlink::cmd_ok:
        if (frame.command == boxlink::cmd_ok)
            ok_seen = true;
        a.reply = true;
        a.payload = QByteArray(2, '\0');
        return a;
    case boxlink::cmd_info: {
        const Fault* claim = first_of(active, Fault::Kind::Identity);
        a.reply = true;
        a.payload = claim ? claim->identity : cfg.identity;
        return a;
    }
    case boxlink::cmd_boot_entry:
        // Only the exact one-byte argument counts as entering the boot loader; the host gets no
        // reply in either case.
        if (frame.payload == QByteArray(1, char(boxlink::boot_entry_arg)))
            boot_seen = true;
        return a; // the boot loader takes over without a word
    case boxlink::cmd_erase:
        a.status = refuse ? refuse->status : erase(frame.payload);
        a.reply = true;
        a.payload = zero + char(a.status);
        return a;
    case boxlink::cmd_write: {
        a.status = refuse ? refuse->status : write(frame.payload);
        a.reply = true;
        a.payload = zero;
        // The reply echoes the block's address.
        boxlink::append_u32(a.payload, frame.payload.size() >= 5 ? boxlink::read_u32(frame.payload, 1) : 0);
        a.payload.append(char(a.status));
        return a;
    }
    case boxlink::cmd_check:
        a.status = refuse ? refuse->status : check(frame.payload);
        // Follows the latest check, so a failed one takes back an earlier confirmation.
        confirmed = a.status == status_done;
        a.reply = true;
        a.payload = zero + char(a.status);
        return a;
    default:
        return a; // unknown commands go unanswered
    }
}

bool BoxEmulator::in_flash(quint32 address, quint32 length) const
{
    // The sum is taken in 64 bits so that a huge length cannot wrap into range. With 64 KiB of
    // flash, offset 0xFFFC and length 8 give 0x10004, past 0x10000, and are rejected.
    return address >= boxlink::app_address
        && quint64(address - boxlink::app_address) + length <= quint64(mem.size());
}

quint8 BoxEmulator::erase(const QByteArray& payload)
{
    if (payload.size() != erase_payload_size)
        return status_failed;
    const quint32 address = boxlink::read_u32(payload, 1);
    const quint32 bytes = boxlink::read_u32(payload, 5);
    // An erase must begin at the start of the application, but may cover less than the flash;
    // bytes beyond its length keep their contents.
    if (address != boxlink::app_address || !in_flash(address, bytes))
        return status_failed;
    std::fill_n(mem.begin(), bytes, char(flash_erased));
    return status_done;
}

quint8 BoxEmulator::write(const QByteArray& payload)
{
    if (payload.size() != write_payload_size)
        return status_failed;
    const quint32 address = boxlink::read_u32(payload, 1);
    if (!in_flash(address, boxlink::block_size))
        return status_failed;
    // Programming only clears bits, as on NOR flash: unerased flash keeps its zeros.
    const int at = int(address - boxlink::app_address);
    // 0xF0 written over erased 0xFF gives 0xF0; 0x0F written over that gives 0x00, so rewriting a
    // block with other data needs an erase first.
    for (int i = 0; i < boxlink::block_size; ++i)
        mem[at + i] = char(byte_at(mem, at + i) & byte_at(payload, 5 + i));
    ++written;
    return status_done;
}

quint8 BoxEmulator::check(const QByteArray& payload)
{
    if (payload.size() != check_payload_size)
        return status_failed;
    const quint32 address = boxlink::read_u32(payload, 2);
    const quint32 bytes = boxlink::read_u32(payload, 6);
    const quint32 expected = boxlink::read_u32(payload, 10);
    if (bytes % 4 != 0 || !in_flash(address, bytes))
        return status_failed;
    // Adds 32-bit words modulo 2^32, so 0xFFFFFFFF and 2 sum to 1. An empty range sums to 0.
    quint32 total = 0;
    const int from = int(address - boxlink::app_address);
    for (int at = from; at < from + int(bytes); at += 4)
        total += boxlink::read_u32(mem, at);
    return total == expected ? status_done : status_failed;
}

} // namespace boxsim
