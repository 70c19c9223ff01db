// Writes the committed seed corpora of the fuzz targets, built from the link
// protocol's worked examples: fuzz_make_seeds <corpus directory>.
#include "boxlink.h"
#include "firmwareimage.h"
#include "rawreplies.h"
#include "replyframe.h"
#include "testimage.h"
#include "updateplan.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <functional>

namespace {

// Kept as char, not int, so that adding one to a QByteArray appends exactly one byte.
constexpr char silence = char(RawReplies::item_silence);
constexpr char fail_write = char(RawReplies::item_fail_write);
constexpr char fail_next_read = char(RawReplies::item_fail_next_read);
constexpr char vanish = char(RawReplies::item_vanish);
constexpr int setup_big_image = RawReplies::setup_big_image;
constexpr int setup_held_port = RawReplies::setup_held_port;
constexpr int setup_boot_open_fails = RawReplies::setup_boot_open_fails;
constexpr int setup_fast = RawReplies::setup_fast;
constexpr bool one_block = false;   // RawReplies::image(false)
constexpr bool three_blocks = true; // with setup_big_image

// Set by main before the first seed is written; the paths in seed() are resolved against it.
QDir root;
int written = 0;

void seed(const QString& target, const QString& name, const QByteArray& bytes)
{
    // One directory per fuzz target, created on the first seed that needs it; a seed whose name is
    // used again within a target replaces the earlier one.
    root.mkpath(target);
    testimage::write_file(root.filePath(target + '/' + name), bytes);
    ++written;
}

// A reply from the box: A5 21 length code payload checksum, stuffed.
QByteArray reply(quint8 code, const QByteArray& payload)
{
    return boxlink::adhead(boxsim::build_reply(code, payload));
}

// The fuzz input's first byte.
QByteArray setup(int bits)
{
    // The step number sits in the low three bits and the flags above it, so the two can be or'ed:
    // setup(4 | setup_big_image) gives 0x0C, the write step with three blocks.
    return QByteArray(1, char(bits));
}

QByteArray item(const QByteArray& bytes)
{
    // The length byte doubles as the item's kind. A reply longer than 0xEF bytes would be read
    // back as a failure or silence item, and its bytes as further items.
    Q_ASSERT(bytes.size() <= RawReplies::item_reply_max);
    return char(bytes.size()) + bytes;
}

QByteArray status_reply(quint8 code, int status)
{
    // The status lands in byte 5 of the unstuffed reply, behind four header bytes and a zero byte.
    // That is where the worker's fuzz target looks for it.
    return reply(code, QByteArray(1, '\0') + char(status));
}

QByteArray write_reply(int block, int status)
{
    // Zero byte, block address, status: with the four header bytes in front, the status is byte 9
    // of the unstuffed reply. Block 2 has the address app_address + 256.
    QByteArray payload(1, '\0');
    boxlink::append_u32(payload, boxlink::app_address + quint32(128 * block));
    payload.append(char(status));
    return reply(boxlink::cmd_write, payload);
}

// The items of a well-behaved box from step `from` on (0 = discovery).
QByteArray good_items(bool big, int from)
{
    // The conditions below are cumulative: from = 3 gives the erase, write, check and ok replies.
    // The order must stay that of the worker's frames, because an item answers whichever frame is
    // written next.
    const firmware::PreparedImage image = firmware::prepare_image(RawReplies::image(big));
    // fromHex skips the space. The last byte is the checksum: 21 + 03 + 01 + 00 + 00 = 25 in hex.
    const QByteArray test_reply = QByteArray::fromHex("a521030100 0025");
    QByteArray items;
    if (from <= 0)
        items += item(test_reply) + silence; // probe answered, boot entry unanswered
    if (from <= 1)
        items += item(test_reply);
    if (from <= 2)
        items += item(reply(boxlink::cmd_info, image.identity));
    if (from <= 3)
        items += item(status_reply(boxlink::cmd_erase, 0));
    if (from <= 4) {
        // One item per block, since each block goes out in a frame of its own. With too few, the
        // check reply would be spent on a block.
        for (int j = 0; j < image.data.size() / boxlink::block_size; ++j)
            items += item(write_reply(j, 0));
    }
    if (from <= 5)
        items += item(status_reply(boxlink::cmd_check, 0));
    items += item(reply(boxlink::cmd_ok, QByteArray(2, '\0')));
    return items;
}

void worker_seeds()
{
    const QString t = QStringLiteral("fuzz_worker");
    const QByteArray test_reply = QByteArray::fromHex("a52103010000 25");
    seed(t, "update_one_block", setup(0) + good_items(one_block, 0));
    seed(t, "update_three_blocks", setup(setup_big_image) + good_items(three_blocks, 0));
    seed(t, "update_held_port_first", setup(setup_held_port) + good_items(one_block, 0));
    seed(t, "boot_open_fails", setup(setup_boot_open_fails) + good_items(one_block, 0));
    // Starts at 1 because the updates above already answer from discovery on. The box emulator
    // handles the steps before s, so the items begin with the reply to step s.
    for (int s = 1; s < updateplan::step_count; ++s)
        seed(t, QStringLiteral("from_%1").arg(updateplan::event_name(updateplan::step_at(s))), setup(s | setup_big_image) + good_items(three_blocks, s));

    // Discovery: a 6-byte answer, 21 A5, byte 0 changed, stray bytes.
    seed(t, "probe_six_bytes", setup(0) + item(test_reply.left(6)));
    seed(t, "probe_21a5", setup(0) + item(QByteArray::fromHex("21a503010000 25")));
    // Seven bytes with only A5 21 right. The silence is for the boot-entry frame and the last item
    // for the boot step's test frame, should the probe count as answered.
    seed(t, "probe_a521_any", setup(0) + item(QByteArray::fromHex("a521ffffffff ff")) + silence + item(test_reply));
    // Boot: a reply with byte 0 changed is accepted; one with the length and checksum changed together too.
    seed(t, "boot_byte0_changed", setup(1) + item(QByteArray::fromHex("002103010000 25")));
    // The length goes from 03 to 04 and the checksum from 25 to 26, so the sum still holds
    // although the length no longer fits the seven bytes.
    seed(t, "boot_length_and_sum", setup(1) + item(QByteArray::fromHex("a52104010000 26")));
    seed(t, "boot_extra_byte", setup(1) + item(test_reply + char(0x25)));
    // Three silences because a frame is sent three times at most.
    seed(t, "boot_three_silences", setup(1) + QByteArray(3, silence));
    // Info: differs in byte 16 only, then right; refused, then right.
    const firmware::PreparedImage one = firmware::prepare_image(RawReplies::image(one_block));
    QByteArray other = one.identity;
    // Index 12 of the identity is byte 16 of the reply, behind four header bytes. The checksum is
    // built over the changed byte, so the reply is well formed and only comparing the identity can
    // tell it apart.
    other[12] = char(other[12] ^ 1);
    seed(t, "info_byte16_then_right", setup(2) + item(reply(boxlink::cmd_info, other)) + good_items(one_block, 2));
    // Eleven of the 13 identity bytes, under a length and checksum that match the shortened reply.
    seed(t, "info_short", setup(2) + item(reply(boxlink::cmd_info, one.identity.left(11))));
    // Erase: status 2; a reply in two pieces; polled.
    seed(t, "erase_status_2", setup(3) + item(status_reply(boxlink::cmd_erase, 2)).repeated(3));
    const QByteArray erase_ok = status_reply(boxlink::cmd_erase, 0);
    // An item is handed over per written frame, so the second piece comes only after another
    // write, not at a second read of the same send.
    seed(t, "erase_split", setup(3) + item(erase_ok.left(3)) + item(erase_ok.mid(3)) + good_items(one_block, 4));
    // Fast mode: framed reads; a reply with the next one's bytes behind it,
    // an erase reply in two pieces, garbage before a start byte.
    seed(t, "fast_update_three_blocks", setup(setup_fast | setup_big_image) + good_items(three_blocks, 0));
    // Ten bytes are waiting, but the frame ends at byte 7: length 03 plus 4. A framed read must
    // leave the other three alone.
    seed(t, "fast_boot_reply_and_more", setup(setup_fast | 1) + item(test_reply + test_reply.left(3)));
    seed(t, "fast_erase_split", setup(setup_fast | 3) + item(erase_ok.left(3)) + item(erase_ok.mid(3))
                                    + good_items(one_block, 4));
    // The two stray bytes move the frame's start to index 2 and its end to byte 9. The frame
    // itself echoes the test command, not info.
    seed(t, "fast_info_garbage_first", setup(setup_fast | 2) + item(QByteArray::fromHex("0013") + test_reply));
    // Write: refused block 0, nine-byte reply, bad checksum three times, silence.
    seed(t, "write_refused", setup(4) + item(write_reply(0, 1)));
    // Four payload bytes make 4 + 4 + 1 = 9 bytes with a correct checksum, so the reply is
    // accepted but has no byte 9 to hold a status. The block is passed over, and the items go on
    // with the check step.
    seed(t, "write_nine_bytes", setup(4) + item(reply(boxlink::cmd_write, QByteArray(4, '\0'))) + good_items(one_block, 5));
    // The bytes after the first add up to 0x162, so the checksum would have to be 62, not 00.
    // Three such replies use up the block's attempts, and the one-block image then leads to the
    // check step.
    seed(t, "write_bad_sums", setup(4) + item(QByteArray::fromHex("a52107f20000400008000000")).repeated(3)
                                  + good_items(one_block, 5));
    seed(t, "write_silent", setup(4) + silence + good_items(one_block, 5));
    // Check: status 1; the ok command unanswered.
    seed(t, "check_status_1", setup(5) + item(status_reply(boxlink::cmd_check, 1)).repeated(3));
    // Step 6 is the last, so the input holds nothing but the three unanswered sends.
    seed(t, "ok_silent", setup(6) + QByteArray(3, silence));
    // A refusal followed by what would complete the update if it were taken for a yes.
    seed(t, "check_refused_then_ok", setup(5) + item(status_reply(boxlink::cmd_check, 1)) + good_items(one_block, 6));
    seed(t, "erase_refused_then_rest", setup(3) + item(status_reply(boxlink::cmd_erase, 1)) + good_items(one_block, 4));
    seed(t, "info_other_box_then_rest", setup(2) + item(reply(boxlink::cmd_info, other)) + good_items(one_block, 3));
    // The port itself: a write fails, a read fails, the line vanishes.
    seed(t, "port_write_fails", setup(3) + fail_write + good_items(one_block, 3));
    seed(t, "port_read_fails", setup(4) + fail_next_read + good_items(one_block, 4));
    // Block 0 is confirmed and the line goes at the next frame written. The three-block image
    // makes sure that more blocks are due then.
    seed(t, "line_vanishes", setup(4 | setup_big_image) + item(write_reply(0, 0)) + vanish);
}

void linkbytes_seeds()
{
    const QString t = QStringLiteral("fuzz_linkbytes");
    seed(t, "probe_frame", boxlink::probe_frame());
    seed(t, "boot_entry_frame", boxlink::boot_entry_frame());
    seed(t, "info_frame", QByteArray::fromHex("a51202e000f4"));
    seed(t, "ok_frame", QByteArray::fromHex("a51202f40008"));
    // 47104 is 0xB800, sent low byte first as 00 B8 00 00 behind the address 00 40 00 08.
    seed(t, "erase_frame_47104", QByteArray::fromHex("a5 12 0a f1 00 00 40 00 08 00 b8 00 00 0d"));
    seed(t, "stuffing_example", QByteArray::fromHex("a5120301a5a5a5a500"));
    seed(t, "unstuffing_a521a5a5", QByteArray::fromHex("a521a5a5"));
    // Pairs are taken from the left: five A5 bytes shrink to three, the last of them having no
    // partner, and 01 follows.
    seed(t, "unstuffing_five_a5", QByteArray::fromHex("a5a5a5a5a501"));
    seed(t, "unstuffing_a5a521", QByteArray::fromHex("a5a521"));
    seed(t, "test_reply", QByteArray::fromHex("a52103010000 25"));
    seed(t, "probe_answer_21a5", QByteArray::fromHex("21a503010000 25"));
    // A whole update's frames for a two-block image, as the box would receive them.
    const QByteArray image(256, char(0xA5));
    QByteArray line = boxlink::probe_frame() + boxlink::boot_entry_frame() + boxlink::probe_frame();
    line += boxlink::adhead(boxlink::build_frame(boxlink::cmd_info));
    line += boxlink::adhead(boxlink::build_frame(boxlink::cmd_erase, boxlink::erase_payload(256)));
    line += boxlink::adhead(boxlink::build_frame(boxlink::cmd_write, boxlink::write_payload(0, image)));
    line += boxlink::adhead(boxlink::build_frame(boxlink::cmd_write, boxlink::write_payload(1, image)));
    line += boxlink::adhead(boxlink::build_frame(boxlink::cmd_check, boxlink::check_payload(256, 0)));
    line += boxlink::adhead(boxlink::build_frame(boxlink::cmd_ok));
    seed(t, "update_session", line);
    // Block 202's address bytes 00 A5 00 08 go out stuffed.
    seed(t, "write_block_202", boxlink::adhead(boxlink::build_frame(
                                   boxlink::cmd_write, boxlink::write_payload(202, QByteArray(47104, '\0')))));
}

void image_seeds()
{
    const QString t = QStringLiteral("fuzz_image");
    const auto image = [](int size, quint32 address) {
        return testimage::with_info_address(QByteArray(size, char(0x33)), address);
    };
    seed(t, "one_block_info_at_0x50", image(128, 0x08004050));
    // A 17-byte block at offset 183 ends exactly at byte 200; the next seed starts it at 184,
    // where it needs 201.
    seed(t, "info_block_ends_at_image_end", image(200, 0x08004000 + 200 - 17));
    seed(t, "info_block_one_byte_past", image(200, 0x08004000 + 200 - 16));
    // One below 0x08004000, the base from which the other seeds' offsets count.
    seed(t, "address_below_region", image(128, 0x08003FFF));
    // 39 + 17 = 56, so the info block ends with the image here too; the seed after it is one byte
    // shorter.
    seed(t, "shortest_usable", image(56, 0x08004000 + 39));
    seed(t, "too_short", image(55, 0x08004000));
    seed(t, "info_over_slot_13", image(300, 0x08004000 + 50));
    QByteArray wrap(128, '\0');
    // The first two little-endian words are 0xFFFFFFFF and 2, whose sum wraps to 1 in 32 bits.
    wrap.replace(0, 8, QByteArray::fromHex("ffffffff02000000"));
    wrap = testimage::with_info_address(wrap, 0x08004040);
    seed(t, "checksum_wraps", wrap);
    seed(t, "worker_one_block", RawReplies::image(false));
    seed(t, "worker_three_blocks", RawReplies::image(true));
}

void faultrule_seeds()
{
    const QString t = QStringLiteral("fuzz_faultrules");
    // Most entries are a step, a colon and an action; a bare duration and a bare hex string stand
    // among them.
    const char* const rules[] = {
        "write:silent@block=5", "erase:late=300ms", "info:corrupt=4@times=1", "check:refuse",
        "test:split=3/100ms", "ok:vanish", "info:identity=544F5652412D4B4553542D3031",
        "info:identity=TOVRA-KEST-02", "write:refuse=0x7f@nth=2", "boot:silent", "erase:late=1.5s",
        "check:corrupt=5/0x01@times=3", "1.75s", "544F5652412D4B4553542D3031",
        "write:reply=a52107f20000400008000000@nth=2",
    };
    int i = 0;
    // Names come from the position, rule_00 to rule_14, so an entry put in the middle renames the
    // seeds behind it. New ones go at the end.
    for (const char* rule : rules)
        seed(t, QStringLiteral("rule_%1").arg(i++, 2, 10, QChar('0')), QByteArray(rule));
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <corpus directory>\n");
        return 2;
    }
    root = QDir(QString::fromLocal8Bit(argv[1]));
    worker_seeds();
    linkbytes_seeds();
    image_seeds();
    faultrule_seeds();
    // Counts the calls of seed(), not the distinct files.
    std::printf("fuzz_make_seeds: %d seeds written under %s\n", written, argv[1]);
    return 0;
}
