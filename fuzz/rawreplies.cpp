/*
 * Answers the frames written to the fuzz port, first from a box emulator and then, from the step
 * chosen in the setup byte on, from the fuzz input. serve() sets up the ports and the failing
 * open; after that, operator() runs once per written frame. It asks fuzzing() who answers, and the
 * switch to the input is final: the emulator sees no frame after it.
 */
#include "rawreplies.h"

#include "boxlink.h"

#include <algorithm>

namespace {

const QString held_port = QStringLiteral("ttyHELD");

constexpr int item_none = -1; // the input is used up
constexpr int boot_open = 1;  // discovery's connection is open number 0

// The command that opens each step, in step order; discovery is the first frame.
constexpr quint8 step_commands[] = {boxlink::cmd_test, boxlink::cmd_test, boxlink::cmd_info, boxlink::cmd_erase,
                                    boxlink::cmd_write, boxlink::cmd_check, boxlink::cmd_ok};

boxsim::Config box_config(QByteArray identity)
{
    boxsim::Config config;
    config.identity = std::move(identity);
    return config;
}

} // namespace

const QString RawReplies::port = QStringLiteral("ttyFUZZ");

void RawReplies::serve(VirtualFacility& facility, const uint8_t* data, size_t size, QByteArray identity)
{
    const int setup = size > 0 ? data[0] : 0;
    if (setup & setup_held_port)
        facility.add_port(held_port, nullptr, false);
    facility.add_port(port, RawReplies(data, size, std::move(identity)));
    if (setup & setup_boot_open_fails)
        facility.fail_open(port, boot_open);
}

RawReplies::RawReplies(const uint8_t* data, size_t size, QByteArray identity)
    : data_(data)
    , size_(size)
    , setup_(size > 0 ? data[0] : 0)
    , box_(std::make_shared<boxsim::BoxEmulator>(box_config(std::move(identity))))
{
}

bool RawReplies::fuzzing(const QByteArray& frame)
{
    if (switched_)
        return true;
    int step = setup_ & setup_step_mask;
    if (step == 7)
        step = 0;
    const quint8 command = frame.size() > 3 ? quint8(frame[3]) : 0;
    // The test command opens both discovery and the boot step, so step 1 also waits until a
    // boot-entry frame has gone by.
    if (step == 0 || (command == step_commands[step] && (step != 1 || boot_seen_)))
        switched_ = true;
    if (command == boxlink::cmd_boot_entry)
        boot_seen_ = true;
    return switched_;
}

int RawReplies::next_item()
{
    // at_ starts behind the setup byte, so an empty input or one of a single byte has no items.
    return at_ < size_ ? data_[at_++] : item_none;
}

VirtualFacility::Answer RawReplies::operator()(const QByteArray& written)
{
    if (!fuzzing(boxlink::dehead(written)))
        return box_->receive(written);
    VirtualFacility::Answer answer;
    const int item = next_item();
    if (item == item_fail_write) {
        answer.write_fails = true;
    } else if (item == item_fail_next_read) {
        answer.next_read_fails = true;
    } else if (item == item_vanish) {
        answer.write_fails = true;
        // The write is failed as well, so that the frame which meets this item is already lost.
        answer.out.vanish = true;
    } else if (item != item_none && item <= item_reply_max) {
        // A reply cut off by the end of the input is shortened: a length of 10 with 3 bytes left
        // gives 3.
        const size_t length = std::min<size_t>(size_t(item), size_ - at_);
        answer.out.replies.push_back(
            {std::chrono::milliseconds(0), QByteArray(reinterpret_cast<const char*>(data_ + at_), int(length))});
        at_ += length;
    }
    return answer;
}
