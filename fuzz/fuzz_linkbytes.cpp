// Fuzz target: bytes off the line on both sides. The host's discovery test
// (probe_answer_good), stuffing and reply acceptance against independent
// versions; the box emulator's frame parser on arbitrary bytes, fed whole and
// fed in pieces, which must make no difference: a byte stream has no
// boundaries. Every reply the emulator sends is a frame the host accepts.
#include "boxemulator.h"
#include "boxlink.h"
#include "plainrules.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char* what, const QByteArray& bytes)
{
    std::fprintf(stderr, "fuzz_linkbytes: %s: %s\n", what, bytes.toHex(' ').constData());
    std::abort();
}

QByteArray replies_of(const boxsim::Output& out)
{
    QByteArray all;
    for (const boxsim::Reply& r : out.replies)
        all.append(r.bytes);
    return all;
}

bool same_log(const std::vector<boxsim::Frame>& a, const std::vector<boxsim::Frame>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].command != b[i].command || a[i].payload != b[i].payload || a[i].good() != b[i].good()
            || a[i].status != b[i].status || a[i].answered != b[i].answered)
            return false;
    }
    return true;
}

void check_host_side(const QByteArray& in)
{
    const bool probe_good = in.size() == 7 && quint8(in[0]) == 0xA5 && quint8(in[1]) == 0x21;
    if (boxlink::probe_answer_good(in) != probe_good)
        finding("probe_answer_good disagrees", in);
    const QByteArray first7 = in.left(7);
    if (boxlink::probe_answer_good(first7)
        != (first7.size() == 7 && quint8(first7[0]) == 0xA5 && quint8(first7[1]) == 0x21))
        finding("probe_answer_good disagrees on 7 bytes", first7);

    const quint8 code = in.size() > 3 ? quint8(in[3]) : 0;
    if (boxlink::reply_accepted(in, code) != plainrules::accepted(in, code))
        finding("reply_accepted disagrees", in);

    const QByteArray stuffed = boxlink::adhead(in);
    const int doubled = in.isEmpty() ? 0 : int(in.mid(1).count(char(0xA5)));
    if (stuffed.size() != in.size() + doubled)
        finding("stuffing changed the length wrongly", in);
    const bool starts_with_pair = in.size() >= 2 && quint8(in[0]) == 0xA5 && quint8(in[1]) == 0xA5;
    if (!starts_with_pair && boxlink::dehead(stuffed) != in)
        finding("unstuffing does not undo stuffing", in);
    if (boxlink::dehead(in).size() > in.size())
        finding("unstuffing grew the bytes", in);
}

void check_box_side(const QByteArray& in)
{
    boxsim::BoxEmulator whole;
    const boxsim::Output at_once = whole.receive(in);

    // The same bytes in pieces of 1 to 8 bytes, the sizes taken from the bytes themselves.
    boxsim::BoxEmulator pieces;
    QByteArray replies;
    bool vanished = false;
    for (int at = 0; at < in.size();) {
        const int length = 1 + quint8(in[at]) % 8;
        const boxsim::Output out = pieces.receive(in.mid(at, length));
        replies.append(replies_of(out));
        vanished = vanished || out.vanish;
        at += length;
    }
    if (replies != replies_of(at_once) || vanished != at_once.vanish)
        finding("the box answers differently when the bytes come in pieces", in);
    if (!same_log(whole.frames(), pieces.frames()) || whole.flash() != pieces.flash())
        finding("the box's log or flash depends on how the bytes were cut", in);
    if (whole.flash().size() != boxsim::Config::default_flash_size)
        finding("the flash changed size", in);

    // Each reply the box sends is one accepted frame answering a good frame.
    int good = 0;
    for (const boxsim::Frame& f : whole.frames())
        good += f.good() && f.answered ? 1 : 0;
    if (int(at_once.replies.size()) != good)
        finding("replies and answered frames differ in number", in);
    for (const boxsim::Reply& r : at_once.replies) {
        const QByteArray reply = boxlink::dehead(r.bytes);
        if (reply.size() < 4 || !plainrules::accepted(reply, quint8(reply[3])) || boxlink::adhead(reply) != r.bytes)
            finding("the box sent a reply the host refuses", r.bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char*>(data), int(size));
    check_host_side(in);
    check_box_side(in);
    return 0;
}
