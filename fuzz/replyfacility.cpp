/*
 * Plays the serial ports for the worker in memory, with timeouts ignored and no time passing. A
 * write queues reply bytes in input_, from the box emulator until the chosen step and from the
 * fuzz input afterwards; reads take them out again, and both are recorded in ops_ with their
 * outcome. open() hands out a ReplyLink that holds a plain pointer back, so the facility must
 * outlive its links. Once vanished_ is set, nothing resets it, and opens, writes, reads and
 * discards all fail.
 */
#include "replyfacility.h"

#include "linkframe.h"

#include <algorithm>

namespace {

const QString box_port = QStringLiteral("ttyFUZZ");
const QString held_port = QStringLiteral("ttyHELD");

constexpr int item_none = -1; // the input is used up

// The command that opens each step, in step order; discovery is the first frame.
constexpr quint8 step_commands[] = {boxlink::cmd_test, boxlink::cmd_test, boxlink::cmd_info, boxlink::cmd_erase,
                                    boxlink::cmd_write, boxlink::cmd_check, boxlink::cmd_ok};

boxsim::Config box_config(QByteArray identity)
{
    boxsim::Config config;
    config.identity = std::move(identity);
    return config;
}

class ReplyLink : public SerialLink
{
public:
    explicit ReplyLink(ReplyFacility* facility) : facility_(facility) {}
    ~ReplyLink() override { close(); }
    bool write(const QByteArray& bytes) override { return !closed_ && facility_->write(bytes); }
    bool read(int n, QByteArray* out) override
    {
        out->clear();
        return !closed_ && facility_->read(n, out);
    }
    bool read_frame(int n, std::chrono::milliseconds, QByteArray* out) override
    {
        // Unlike read(), this leaves *out as it is: the bytes already there are the beginning of
        // the frame.
        return !closed_ && facility_->read_frame(n, out);
    }
    bool discard_input() override { return !closed_ && facility_->discard_input(); }
    void close() override
    {
        // Only the first close reaches the facility. Otherwise destroying a link closed long ago
        // would mark a port opened since then as closed.
        if (!closed_)
            facility_->close();
        closed_ = true;
    }

private:
    ReplyFacility* facility_;
    bool closed_ = false;
};

} // namespace

ReplyFacility::ReplyFacility(const uint8_t* data, size_t size, QByteArray identity)
    : data_(data), size_(size), setup_(size > 0 ? data[0] : 0), box_(box_config(std::move(identity)))
{
}

QStringList ReplyFacility::list_ports()
{
    if (setup_ & setup_held_port)
        return {held_port, box_port};
    return {box_port};
}

std::unique_ptr<SerialLink> ReplyFacility::open(const QString& name, std::chrono::milliseconds)
{
    if (name != box_port || vanished_)
        return nullptr;
    // A failed open is not counted, so opens_ stays at 1 and further tries fail too.
    if (opens_ == 1 && (setup_ & setup_boot_open_fails))
        return nullptr;
    // A second open while one is active still succeeds; it is only noted.
    if (open_)
        overlap_ = true;
    ++opens_;
    open_ = true;
    input_.clear(); // what arrived while the port was closed is lost
    return std::make_unique<ReplyLink>(this);
}

bool ReplyFacility::fuzzing(const QByteArray& frame)
{
    if (switched_)
        return true;
    int step = setup_ & setup_step_mask;
    if (step == 7)
        step = 0;
    const quint8 command = frame.size() > 3 ? quint8(frame[3]) : 0;
    // Step 1 shares its command with discovery and is told apart by the boot-entry frame before
    // it. That frame is noted below, after this test, so it never causes the switch itself.
    if (step == 0 || (command == step_commands[step] && (step != 1 || boot_seen_)))
        switched_ = true;
    if (command == boxlink::cmd_boot_entry)
        boot_seen_ = true;
    return switched_;
}

int ReplyFacility::next_item()
{
    return at_ < size_ ? data_[at_++] : item_none;
}

bool ReplyFacility::write(const QByteArray& bytes)
{
    Op op{true, boxlink::dehead(bytes), !vanished_};
    // On a vanished line fuzzing() is not asked and no item is used up. The emulator gets the
    // bytes as written, while the step is judged from the unstuffed frame.
    if (op.ok && !fuzzing(op.bytes)) {
        for (const boxsim::Reply& r : box_.receive(bytes).replies)
            input_.append(r.bytes);
    } else if (op.ok) {
        const int item = next_item();
        if (item == item_fail_write) {
            op.ok = false;
        } else if (item == item_fail_next_read) {
            next_read_fails_ = true;
        } else if (item == item_vanish) {
            vanished_ = true;
            op.ok = false;
        } else if (item != item_none && item <= item_reply_max) {
            // Limited to what the input still holds, so a last reply may be shorter than its
            // length byte says.
            const size_t length = std::min<size_t>(size_t(item), size_ - at_);
            input_.append(reinterpret_cast<const char*>(data_ + at_), int(length));
            at_ += length;
        }
    }
    ops_.push_back(op);
    return op.ok;
}

bool ReplyFacility::read(int n, QByteArray* out)
{
    Op op{false, QByteArray(), !vanished_ && !next_read_fails_};
    // The failure is good for one read of either kind. The queued bytes stay, and the read after
    // it can still get them.
    next_read_fails_ = false;
    if (op.ok) {
        *out = input_.left(n);
        input_.remove(0, out->size());
        op.bytes = *out;
    }
    ops_.push_back(op);
    return op.ok;
}

bool ReplyFacility::read_frame(int n, QByteArray* out)
{
    // Pauses take no time, so what is queued is all that will ever come in
    // time: a whole frame is taken up to its end, anything less all of it.
    Op op{false, QByteArray(), !vanished_ && !next_read_fails_};
    next_read_fails_ = false;
    if (op.ok) {
        // n counts the bytes already in *out. With 3 there, n = 10 and 8 queued, 7 are looked at;
        // if the frame ends at byte 7, 4 are taken and the rest stays queued.
        const int end = boxlink::frame_end(*out + input_.left(n - out->size()));
        const int take = end > 0 ? std::max(0, end - out->size()) : std::min(n - out->size(), input_.size());
        op.bytes = input_.left(take);
        input_.remove(0, take);
        out->append(op.bytes);
    }
    ops_.push_back(op);
    return op.ok;
}

bool ReplyFacility::discard_input()
{
    input_.clear();
    return !vanished_;
}

void ReplyFacility::close()
{
    open_ = false;
}
