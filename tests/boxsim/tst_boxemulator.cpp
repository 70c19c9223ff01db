/*
 * Drives the emulated box by handing it the bytes a host would put on the line, then compares its
 * replies, its log of frames and its flash with what is expected. Requests come from the boxlink
 * framing helpers, while many rows spell the expected reply out byte by byte, so a framing error
 * common to both directions still shows. The tests open no port and sit out no delay: receive()
 * hands back the replies with their delays as plain values. A box keeps its state from one
 * receive() to the next, so the order of frames within a test matters. The last tests cover the
 * text form of fault rules and the folding of the frame log into lines.
 */
#include "boxemulator.h"
#include "boxlink.h"
#include "fault.h"
#include "firmwareimage.h"
#include "framesummary.h"
#include "hexbytes.h"
#include "testbox.h"
#include "testimage.h"

#include <QTest>

using namespace boxsim;
using namespace std::chrono_literals;

namespace {

// A frame as the host puts it on the line.
QByteArray line(quint8 cmd, const QByteArray& payload = QByteArray(1, '\0'))
{
    // The checksum is computed on the plain frame and stuffing comes last, so a checksum byte of
    // 0xA5 is doubled like any other. The default payload is one zero byte, which the commands
    // without arguments carry.
    return boxlink::adhead(boxlink::build_frame(cmd, payload));
}

// The payload is a zero byte, the address with its low byte first, then 128 fill bytes, 133 in
// all. The block number is not checked against the flash size, which lets flash_model_data() ask
// for block 512, just past the end.
QByteArray write_line(int block, char fill = 0x5A)
{
    QByteArray p(1, '\0');
    boxlink::append_u32(p, boxlink::app_address + quint32(block) * boxlink::block_size);
    p.append(QByteArray(boxlink::block_size, fill));
    return line(boxlink::cmd_write, p);
}

// The reply bytes of one output, unstuffed as the host reads them.
QByteArray unstuffed(const Output& out)
{
    // The pieces are joined before unstuffing, because the cut between two replies may fall inside
    // a doubled A5. The delays are dropped here, so a test that cares about timing has to look at
    // the Output itself.
    QByteArray all;
    for (const Reply& r : out.replies)
        all += r.bytes;
    return boxlink::dehead(all);
}

// The length 03 counts the command and the two payload bytes, and the checksum is the low byte of
// the sum of everything after the A5: 21 + 03 + 01 + 00 + 00 = 25.
const QByteArray test_reply = hex("A5 21 03 01 00 00 25");

} // namespace

// Qt Test runs the private slots as tests and pairs each one with the slot of the same name plus
// _data, so the two must be renamed together. The class has no fields; a test that needs a box
// builds its own, so nothing carries over between tests or rows.
class TestBoxEmulator : public QObject
{
    Q_OBJECT

private slots:
    void parses_frames_in_any_split_data();
    void parses_frames_in_any_split();
    void ignores_and_logs_bad_frames_data();
    void ignores_and_logs_bad_frames();
    void full_update_puts_the_image_in_flash();
    void flash_model_data();
    void flash_model();
    void faults_data();
    void faults();
    void fault_text_data();
    void fault_text();
    void a_bad_rule_among_many_is_named();
    void summary_folds_blocks_written_in_order();
};

void TestBoxEmulator::parses_frames_in_any_split_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status_at"); // where the host looks for the status; -1 none

    const QByteArray zero(1, '\0');
    QTest::newRow("test (the probe)") << boxlink::probe_frame() << 0x01 << zero << test_reply << -1;
    // The length 0E is 14: the command and 13 identity bytes, which therefore start at index 4 of
    // the unstuffed reply.
    QTest::newRow("info") << line(boxlink::cmd_info) << 0xE0 << zero
                          << hex("A5 21 0E E0 54 4F 56 52 41 2D 4B 45 53 54 2D 30 31 8D") << -1;
    QTest::newRow("erase") << line(boxlink::cmd_erase, boxlink::erase_payload(47104)) << 0xF1
                           << boxlink::erase_payload(47104) << hex("A5 21 03 F1 00 00 15")
                           << boxlink::erase_status_at;
    // Block 202 lies at 0x08004000 + 202 * 128 = 0x0800A500, sent as 00 A5 00 08, so both the
    // request and the reply hold an A5 that must be doubled on the line. The expected payload is
    // taken from the unstuffed frame: mid(4, 133) skips the start, address, length and command
    // bytes and leaves out the checksum.
    QTest::newRow("write block 202 (address 00 A5 00 08 stuffed)")
        << write_line(202) << 0xF2 << boxlink::dehead(write_line(202)).mid(4, 133)
        << hex("A5 21 07 F2 00 00 A5 00 08 00 C7") << boxlink::write_status_at;
    QTest::newRow("check") << line(boxlink::cmd_check, boxlink::check_payload(128, 0)) << 0xF3
                           << boxlink::check_payload(128, 0) << hex("A5 21 03 F3 00 00 17")
                           << boxlink::check_status_at;
    QTest::newRow("ok") << line(boxlink::cmd_ok) << 0xF4 << zero << hex("A5 21 03 F4 00 00 18") << -1;
    // 12 + 02 + 01 + 90 = A5, so the checksum itself arrives doubled, and the box must not take
    // its first half for the start of a new frame.
    QTest::newRow("checksum 0xA5 (ends A5 A5)") << hex("A5 12 02 01 90 A5 A5") << 0x01 << hex("90")
                                                << test_reply << -1;
    // The length is 03 although five bytes follow it before the checksum: it counts the command
    // and two payload bytes after unstuffing, and the checksum sums those unstuffed bytes too.
    QTest::newRow("payload A5 A5") << hex("A5 12 03 01 A5 A5 A5 A5 60") << 0x01 << hex("A5 A5") << test_reply
                                   << -1;
}

// Feeds each frame whole, cut in two at every position, and byte by byte. The seven bytes A5 12 02
// 01 90 A5 A5 give one whole feed, six cuts and one bytewise feed, and the cut after six bytes
// separates a doubled A5, so the parser has to remember across calls that an A5 is pending.
void TestBoxEmulator::parses_frames_in_any_split()
{
    QFETCH(QByteArray, sent);
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    QFETCH(int, status_at);

    QVector<QByteArrayList> splits{QByteArrayList{sent}};
    for (int cut = 1; cut < sent.size(); ++cut)
        splits.append({sent.left(cut), sent.mid(cut)});
    QByteArrayList bytewise;
    for (const char c : sent)
        bytewise.append(QByteArray(1, c));
    splits.append(bytewise);

    for (const QByteArrayList& pieces : splits) {
        // A new box for each split keeps the log at exactly one frame, so the size checks below
        // hold for every split.
        BoxEmulator box;
        Output out;
        for (const QByteArray& piece : pieces) {
            const Output o = box.receive(piece);
            out.replies.insert(out.replies.end(), o.replies.begin(), o.replies.end());
        }
        // A failed QCOMPARE returns from the test, so the size check has to come before front() is
        // used. It also proves that no piece before the frame's end drew a reply of its own.
        QCOMPARE(out.replies.size(), std::size_t(1));
        QCOMPARE(out.replies.front().delay, 0ms);
        QCOMPARE(out.replies.front().bytes, boxlink::adhead(reply));
        const QByteArray got = unstuffed(out);
        QCOMPARE(got, reply);
        QVERIFY(boxlink::reply_accepted(got, quint8(command)));
        if (status_at >= 0)
            QVERIFY(boxlink::status_ok(got, status_at));

        QCOMPARE(box.frames().size(), std::size_t(1));
        const Frame& f = box.frames().front();
        QVERIFY(f.good());
        QCOMPARE(int(f.command), command);
        QCOMPARE(f.payload, payload);
        QVERIFY(f.answered);
    }
}

// Each row breaks one thing, and the three flags say how the log must describe it. The bad
// checksum row sends 16 where 12 + 02 + 01 + 00 gives 15; the wrong address row has a matching sum
// for its address 13, so only address_ok is false.
void TestBoxEmulator::ignores_and_logs_bad_frames_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("address_ok");
    QTest::addColumn<bool>("checksum_ok");
    QTest::addColumn<bool>("complete");

    QTest::newRow("bad checksum") << hex("A5 12 02 01 00 16") << true << false << true;
    QTest::newRow("wrong address") << hex("A5 13 02 01 00 16") << false << true << true;
    QTest::newRow("the box's own reply echoed") << test_reply << false << true << true;
    // The length 0A promises ten bytes, but only four follow. The probe that the test sends next
    // begins with an undoubled A5, which ends this frame unfinished.
    QTest::newRow("cut short by the next start") << hex("A5 12 0A F1 00 00 40") << true << false << false;
    // The sum is right, 12 + 00 = 12, but a length of zero leaves no room for a command, so the
    // frame counts as incomplete.
    QTest::newRow("zero length") << hex("A5 12 00 12") << true << true << false;
}

void TestBoxEmulator::ignores_and_logs_bad_frames()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, address_ok);
    QFETCH(bool, checksum_ok);
    QFETCH(bool, complete);

    BoxEmulator box;
    QVERIFY(box.receive(sent).replies.empty());
    // The box finds the next good frame and answers it.
    QCOMPARE(unstuffed(box.receive(boxlink::probe_frame())), test_reply);

    // The log is read only after the probe, since a frame that is cut short can be told from a
    // slow one only when the next start arrives.
    QCOMPARE(box.frames().size(), std::size_t(2));
    const Frame& bad = box.frames().front();
    QVERIFY(!bad.good());
    QVERIFY(!bad.answered);
    QCOMPARE(bad.address_ok, address_ok);
    QCOMPARE(bad.checksum_ok, checksum_ok);
    QCOMPARE(bad.complete, complete);
    QVERIFY(box.frames().back().good());
    QCOMPARE(box.count(boxlink::cmd_test), 1);
}

// Plays the host's part of a whole update: probe, boot entry, test, info, erase, one write per
// block, check and ok. The box must confirm each step and end with exactly the image in its flash.
void TestBoxEmulator::full_update_puts_the_image_in_flash()
{
    const firmware::PreparedImage image = firmware::prepare_image(
        testimage::stored(26000, 25000, Config().identity)); // the default box's identity
    QVERIFY(image.usable);
    const QByteArray& data = image.data;
    const int blocks = data.size() / boxlink::block_size;
    QVERIFY(blocks > 202); // the write of block 202 carries a stuffed address

    BoxEmulator box;
    const auto exchange = [&box](quint8 cmd, const QByteArray& payload) {
        return unstuffed(box.receive(line(cmd, payload)));
    };
    QCOMPARE(unstuffed(box.receive(boxlink::probe_frame())), test_reply);
    // Boot entry is the one frame of the update that gets no reply, so its effect is read from
    // booted() instead.
    QVERIFY(box.receive(boxlink::boot_entry_frame()).replies.empty());
    QVERIFY(box.booted());
    QVERIFY(boxlink::reply_accepted(exchange(boxlink::cmd_test, QByteArray(1, '\0')), boxlink::cmd_test));

    const QByteArray info = exchange(boxlink::cmd_info, QByteArray(1, '\0'));
    QVERIFY(boxlink::reply_accepted(info, boxlink::cmd_info));
    QCOMPARE(info.mid(boxlink::identity_at, boxlink::identity_size), image.identity);

    const QByteArray erased = exchange(boxlink::cmd_erase, boxlink::erase_payload(quint32(data.size())));
    QVERIFY(boxlink::reply_accepted(erased, boxlink::cmd_erase));
    QVERIFY(boxlink::status_ok(erased, boxlink::erase_status_at));

    for (int j = 0; j < blocks; ++j) {
        const QByteArray written = exchange(boxlink::cmd_write, boxlink::write_payload(j, data));
        QVERIFY2(boxlink::reply_accepted(written, boxlink::cmd_write), qPrintable(QString::number(j)));
        QVERIFY(boxlink::status_ok(written, boxlink::write_status_at));
        // The reply repeats the address it wrote, at bytes 5 to 8 after the leading zero at 4, so
        // a write that landed in another block would show here even with a good status.
        QCOMPARE(boxlink::read_u32(written, 5), boxlink::app_address + quint32(j * boxlink::block_size));
    }

    const QByteArray checked = exchange(
        boxlink::cmd_check, boxlink::check_payload(quint32(data.size()), firmware::image_checksum(data)));
    QVERIFY(boxlink::reply_accepted(checked, boxlink::cmd_check));
    QVERIFY(boxlink::status_ok(checked, boxlink::check_status_at));
    QVERIFY(box.check_confirmed());

    // A confirmed check alone must not start the application; only the ok command does.
    QVERIFY(!box.started());
    QVERIFY(boxlink::reply_accepted(exchange(boxlink::cmd_ok, QByteArray(1, '\0')), boxlink::cmd_ok));
    QVERIFY(box.started());

    QCOMPARE(box.flash().left(data.size()), data);
    // The bytes behind the image must still read zero, which shows that no write strayed past its
    // end.
    QCOMPARE(box.flash().mid(data.size()), QByteArray(Config::default_flash_size - data.size(), '\0'));
    QCOMPARE(box.blocks_written(), blocks);
    QCOMPARE(box.count(boxlink::cmd_write), blocks);
    QCOMPARE(box.count(boxlink::cmd_test), 2);
    QCOMPARE(box.count(boxlink::cmd_boot_entry), 1);
    // The seven frames besides the writes are the probe, boot entry, test, info, erase, check and
    // ok; the probe and the later test together make the count of 2 above.
    QCOMPARE(int(box.frames().size()), blocks + 7);
    for (const Frame& f : box.frames())
        QVERIFY(f.good());
}

void TestBoxEmulator::flash_model_data()
{
    QTest::addColumn<QByteArrayList>("sent");
    QTest::addColumn<int>("status_at"); // in the reply to the last frame
    QTest::addColumn<int>("status");

    const quint32 block = boxlink::block_size;
    QByteArray data;
    // The bytes run from 1 to 128, so the block differs from zeroed flash and from a block of one
    // repeated value.
    for (int i = 0; i < boxlink::block_size; ++i)
        data.append(char(i + 1));
    QByteArray write0(1, '\0');
    boxlink::append_u32(write0, boxlink::app_address);
    write0 += data;
    const QByteArray check0 = line(boxlink::cmd_check, boxlink::check_payload(block, firmware::image_checksum(data)));
    // This range lies wholly inside the flash, one block up from its start, so the only reason to
    // refuse the erase is that it does not begin at app_address.
    QByteArray off_start(1, '\0');
    boxlink::append_u32(off_start, boxlink::app_address + block);
    boxlink::append_u32(off_start, block);
    QByteArray below(1, '\0');
    boxlink::append_u32(below, boxlink::app_address - block);
    below += data;

    const int erase_at = boxlink::erase_status_at;
    const int write_at = boxlink::write_status_at;
    const int check_at = boxlink::check_status_at;
    QTest::newRow("erase, write, check") << QByteArrayList{line(boxlink::cmd_erase, boxlink::erase_payload(block)),
                                                           line(boxlink::cmd_write, write0), check0}
                                         << check_at << 0;
    QTest::newRow("check with a wrong sum")
        << QByteArrayList{line(boxlink::cmd_erase, boxlink::erase_payload(block)), line(boxlink::cmd_write, write0),
                          line(boxlink::cmd_check, boxlink::check_payload(block, 12345))}
        << check_at << 1;
    // The write itself may go through, but without an erase the flash does not hold the data, and
    // the check must find that out.
    QTest::newRow("write without erase reads back wrong")
        << QByteArrayList{line(boxlink::cmd_write, write0), check0} << check_at << 1;
    // The flash is 64 KiB, or 512 blocks of 128 bytes. These rows probe both sides of the edge:
    // 65536 bytes can be erased and 65537 cannot, block 511 can be written and block 512 cannot.
    QTest::newRow("erase all 64 KiB") << QByteArrayList{line(boxlink::cmd_erase, boxlink::erase_payload(65536))}
                                      << erase_at << 0;
    QTest::newRow("erase past the end") << QByteArrayList{line(boxlink::cmd_erase, boxlink::erase_payload(65537))}
                                        << erase_at << 1;
    QTest::newRow("erase not from 0x08004000") << QByteArrayList{line(boxlink::cmd_erase, off_start)} << erase_at
                                               << 1;
    // The five bytes are the leading zero and the address 0x08004000; the length that should
    // follow is absent.
    QTest::newRow("erase payload too short") << QByteArrayList{line(boxlink::cmd_erase, hex("00 00 40 00 08"))}
                                             << erase_at << 1;
    QTest::newRow("write the last block") << QByteArrayList{write_line(511)} << write_at << 0;
    QTest::newRow("write past the end") << QByteArrayList{write_line(512)} << write_at << 1;
    QTest::newRow("write below the flash") << QByteArrayList{line(boxlink::cmd_write, below)} << write_at << 1;
    QTest::newRow("check past the end")
        << QByteArrayList{line(boxlink::cmd_check, boxlink::check_payload(65540, 0))} << check_at << 1;
}

// Only the reply to the last frame is judged; the frames before it just bring the flash into the
// state the row needs.
void TestBoxEmulator::flash_model()
{
    QFETCH(QByteArrayList, sent);
    QFETCH(int, status_at);
    QFETCH(int, status);

    BoxEmulator box;
    QByteArray reply;
    for (const QByteArray& frame : sent)
        reply = unstuffed(box.receive(frame));
    QVERIFY(reply.size() > status_at);
    // The expected command is taken from the reply itself, so this checks the framing and checksum
    // for any command. A refusal is still a well-formed reply: it differs only in its status byte.
    QVERIFY(boxlink::reply_accepted(reply, quint8(reply.at(3))));
    QCOMPARE(int(quint8(reply.at(status_at))), status);
    QCOMPARE(box.frames().back().status, status);
}

void TestBoxEmulator::faults_data()
{
    // Each frame's output is compared with a box without faults given the
    // same frames; `effects` says how it differs, frame by frame:
    //   same | none | late MS | split BYTES GAP_MS | corrupt BYTE MASK | vanish
    //   | at I HEX (reply accepted, bytes from I equal HEX) | raw HEX (line bytes HEX, on time)
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<int>("erase_ms");
    QTest::addColumn<int>("vanish_after");
    QTest::addColumn<QByteArrayList>("sent");
    QTest::addColumn<QStringList>("effects");
    QTest::addColumn<bool>("flash_as_without");

    const QByteArray probe = boxlink::probe_frame();
    const QByteArray info = line(boxlink::cmd_info);
    const QByteArray erase = line(boxlink::cmd_erase, boxlink::erase_payload(1024));
    const QByteArray check = line(boxlink::cmd_check, boxlink::check_payload(128, 0));
    const QByteArray ok = line(boxlink::cmd_ok);

    QTest::newRow("silent") << QStringList{"test:silent"} << 0 << 0 << QByteArrayList{probe, probe}
                            << QStringList{"none", "none"} << true;
    // The count of times is used up by the first two probes, so the third is answered as if there
    // were no rule.
    QTest::newRow("silent the first two times") << QStringList{"test:silent@times=2"} << 0 << 0
                                                << QByteArrayList{probe, probe, probe}
                                                << QStringList{"none", "none", "same"} << true;
    // A silent write also leaves its block unwritten, so the flash ends up different. A reply that
    // is late, split, corrupted or replaced does not undo the write.
    QTest::newRow("silent write of block 1 only")
        << QStringList{"write:silent@block=1"} << 0 << 0
        << QByteArrayList{erase, write_line(0), write_line(1), write_line(2)}
        << QStringList{"same", "same", "none", "same"} << false;
    QTest::newRow("late erase") << QStringList{"erase:late=300ms"} << 0 << 0 << QByteArrayList{erase}
                                << QStringList{"late 300"} << true;
    QTest::newRow("erase time") << QStringList{} << 1700 << 0 << QByteArrayList{erase, probe}
                                << QStringList{"late 1700", "same"} << true;
    QTest::newRow("split") << QStringList{"test:split=3/100ms"} << 0 << 0 << QByteArrayList{probe}
                           << QStringList{"split 3 100"} << true;
    // Split counts bytes on the line, stuffing included, while corrupt counts bytes of the
    // unstuffed reply. Here the line reads A5 21 07 F2 00 00 A5 A5 and so on, so a cut at 8 falls
    // just behind the doubled A5. Without a gap in the rule, 50 ms is used.
    QTest::newRow("split write reply after its stuffed pair")
        << QStringList{"write:split=8"} << 0 << 0 << QByteArrayList{write_line(202)} << QStringList{"split 8 50"}
        << true;
    QTest::newRow("corrupt info once") << QStringList{"info:corrupt=4@times=1"} << 0 << 0
                                       << QByteArrayList{info, info} << QStringList{"corrupt 4 255", "same"} << true;
    QTest::newRow("corrupt one bit of the checksum") << QStringList{"ok:corrupt=6/0x01"} << 0 << 0
                                                     << QByteArrayList{ok} << QStringList{"corrupt 6 1"} << true;
    // Byte 9 is the status of a write reply. Flipping it leaves the checksum as it was, so the
    // host must reject the reply rather than read a status of 255.
    QTest::newRow("corrupt the second write") << QStringList{"write:corrupt=9@nth=2"} << 0 << 0
                                              << QByteArrayList{erase, write_line(0), write_line(1)}
                                              << QStringList{"same", "same", "corrupt 9 255"} << true;
    QTest::newRow("refuse check") << QStringList{"check:refuse"} << 0 << 0 << QByteArrayList{check}
                                  << QStringList{"at 5 01"} << true;
    // A refusal is a valid reply with its checksum made to match, unlike a corrupted one, and the
    // refused block is not written.
    QTest::newRow("refuse write with 7") << QStringList{"write:refuse=7"} << 0 << 0
                                         << QByteArrayList{erase, write_line(0)} << QStringList{"same", "at 9 07"}
                                         << false;
    QTest::newRow("refuse the second erase") << QStringList{"erase:refuse@nth=2"} << 0 << 0
                                             << QByteArrayList{erase, erase, erase}
                                             << QStringList{"same", "at 5 01", "same"} << true;
    QTest::newRow("other identity") << QStringList{"info:identity=4F544845522D424F582D2D2D39"} << 0 << 0
                                    << QByteArrayList{info} << QStringList{"at 4 4F544845522D424F582D2D2D39"}
                                    << true;
    QTest::newRow("own reply once") << QStringList{"info:reply=a521020e000000@nth=1"} << 0 << 0
                                    << QByteArrayList{info, info} << QStringList{"raw a521020e000000", "same"}
                                    << true;
    QTest::newRow("own write reply: the block is written all the same")
        << QStringList{"write:reply=a5a5@block=0"} << 0 << 0 << QByteArrayList{erase, write_line(0)}
        << QStringList{"same", "raw a5a5"} << true;
    QTest::newRow("vanish after ok") << QStringList{"ok:vanish"} << 0 << 0 << QByteArrayList{ok, probe}
                                     << QStringList{"vanish", "none"} << true;
    // The box vanishes with the reply to the second block, which still goes out; block 2 is then
    // neither answered nor written, so the flash differs. A vanish_after of 0, as in the other
    // rows, turns this off.
    QTest::newRow("vanish after the second block") << QStringList{} << 0 << 2
                                                   << QByteArrayList{erase, write_line(0), write_line(1), write_line(2)}
                                                   << QStringList{"same", "same", "vanish", "none"} << false;
}

// Sends the same frames to a faulty box and a plain one and derives each expected output from the
// plain box's answer, so the rows state only the difference. There must be one effect per frame
// sent.
void TestBoxEmulator::faults()
{
    QFETCH(QStringList, rules);
    QFETCH(int, erase_ms);
    QFETCH(int, vanish_after);
    QFETCH(QByteArrayList, sent);
    QFETCH(QStringList, effects);
    QFETCH(bool, flash_as_without);

    Config config = testbox::config(rules);
    config.erase_time = milliseconds(erase_ms);
    config.vanish_after_blocks = vanish_after;
    BoxEmulator box(config);
    BoxEmulator plain(testbox::config()); // the same flash, without the faults

    for (int i = 0; i < sent.size(); ++i) {
        const Output got = box.receive(sent.at(i));
        const Output want = plain.receive(sent.at(i));
        // The comparison needs one clean reply to each frame, so boot entry, which gets none,
        // cannot appear in the rows.
        QCOMPARE(want.replies.size(), std::size_t(1));
        const Reply& clean = want.replies.front();
        const QStringList effect = effects.at(i).split(QLatin1Char(' '));
        const QString& kind = effect.front();
        const auto number = [&effect](int at) { return effect.at(at).toInt(); };
        // Checked before the kinds part ways, so a box that vanishes when the row does not say so
        // fails for every kind.
        QCOMPARE(got.vanish, kind == QLatin1String("vanish"));

        if (kind == QLatin1String("none")) {
            QVERIFY(got.replies.empty());
            continue;
        }
        if (kind == QLatin1String("split")) {
            QCOMPARE(got.replies.size(), std::size_t(2));
            QCOMPARE(got.replies[0].bytes, clean.bytes.left(number(1)));
            QCOMPARE(got.replies[1].bytes, clean.bytes.mid(number(1)));
            QCOMPARE(got.replies[0].delay, clean.delay);
            QCOMPARE(got.replies[1].delay, clean.delay + milliseconds(number(2)));
            continue;
        }
        QCOMPARE(got.replies.size(), std::size_t(1));
        const Reply& r = got.replies.front();
        if (kind == QLatin1String("raw")) {
            // toHex() gives lower-case digits, so a raw effect has to be written in lower case.
            // The bytes are compared as they are on the line, with no unstuffing, since they need
            // not form a frame.
            QCOMPARE(r.bytes.toHex(), effect.at(1).toLatin1());
            QCOMPARE(r.delay, clean.delay);
            continue;
        }
        const QByteArray reply = boxlink::dehead(r.bytes);
        const QByteArray expected = boxlink::dehead(clean.bytes);
        const quint8 cmd = quint8(expected.at(3));
        QCOMPARE(r.delay, clean.delay + milliseconds(kind == QLatin1String("late") ? number(1) : 0));
        if (kind == QLatin1String("same") || kind == QLatin1String("late") || kind == QLatin1String("vanish")) {
            QCOMPARE(r.bytes, clean.bytes);
        } else if (kind == QLatin1String("corrupt")) {
            QByteArray flipped = expected;
            flipped[number(1)] = char(quint8(flipped.at(number(1))) ^ number(2));
            QCOMPARE(reply, flipped);
            // The flipped bytes must also fail the host's own test, otherwise the fault would pass
            // for a normal reply.
            QVERIFY(!boxlink::reply_accepted(reply, cmd));
        } else if (kind == QLatin1String("at")) {
            const QByteArray bytes = QByteArray::fromHex(effect.at(2).toLatin1());
            QVERIFY(boxlink::reply_accepted(reply, cmd));
            QCOMPARE(reply.size(), expected.size());
            QCOMPARE(reply.mid(number(1), bytes.size()), bytes);
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown effect ") + kind));
        }
    }
    // The equality is compared with the row's flag, rather than the two arrays with each other,
    // because some rows require the flash to differ.
    QCOMPARE(box.flash() == plain.flash(), flash_as_without);
}

// The fields pin down the numbers behind a rule, the order of Fault::Kind among them: silent is 0,
// late 1, split 2, corrupt 3, refuse 4, identity 5, vanish 6 and reply 7. Commands are decimal, so
// 242 is 0xF2. A rule that leaves things out gets mask 255, status 1, block -1 for every block,
// and 0 for nth and times.
void TestBoxEmulator::fault_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("fields"); // command kind delay at mask status block nth times

    QTest::newRow("write:silent@block=5") << "write:silent@block=5" << true << "242 0 0 0 255 1 5 0 0";
    QTest::newRow("erase:late=300ms") << "erase:late=300ms" << true << "241 1 300 0 255 1 -1 0 0";
    QTest::newRow("erase:late=1.7s") << "erase:late=1.7s" << true << "241 1 1700 0 255 1 -1 0 0";
    QTest::newRow("test:split=3") << "test:split=3" << true << "1 2 50 3 255 1 -1 0 0";
    QTest::newRow("test:split=3/100") << "test:split=3/100" << true << "1 2 100 3 255 1 -1 0 0";
    QTest::newRow("info:corrupt=4@times=1") << "info:corrupt=4@times=1" << true << "224 3 0 4 255 1 -1 0 1";
    QTest::newRow("ok:corrupt=6/0x01@nth=2") << "ok:corrupt=6/0x01@nth=2" << true << "244 3 0 6 1 1 -1 2 0";
    QTest::newRow("check:refuse") << "check:refuse" << true << "243 4 0 0 255 1 -1 0 0";
    QTest::newRow("write:refuse=0x07") << "write:refuse=0x07" << true << "242 4 0 0 255 7 -1 0 0";
    QTest::newRow("info:identity=TEXT") << "info:identity=OTHER-BOX-999" << true << "224 5 0 0 255 1 -1 0 0";
    QTest::newRow("boot:vanish") << "boot:vanish" << true << "176 6 0 0 255 1 -1 0 0";
    QTest::newRow("write:reply=A5a5@nth=2") << "write:reply=A5a5@nth=2" << true << "242 7 0 0 255 1 -1 2 0";

    // Besides misspellings, the list holds rules that parse but make no sense: refusing with
    // status 0 would mean success, a mask of 0 would flip nothing, a test command has no block or
    // status, and nth and times may not be combined.
    for (const char* bad : {"write", "flash:silent", "write:explode", "test:late", "test:late=soon",
                            "test:silent=1", "test:refuse", "check:refuse=0", "write:identity=OTHER-BOX-999",
                            "info:identity=SHORT", "test:split=0", "test:split=3/soon", "test:corrupt=4/0",
                            "test:corrupt=-1", "test:silent@block=1", "write:silent@block=-1",
                            "test:silent@nth=0", "test:silent@times", "test:silent@nth=1@times=2",
                            "test:silent@when=1", "test:reply", "test:reply=a", "test:reply=xyz1"})
        QTest::newRow(bad) << QString::fromLatin1(bad) << false << QString();
}

void TestBoxEmulator::fault_text()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, fields);

    QString error;
    const std::optional<Fault> f = parse_fault(text, &error);
    QCOMPARE(bool(f), valid);
    if (!valid) {
        // A refused rule must come with a reason, and f is empty then, so the test returns before
        // it is dereferenced.
        QVERIFY(!error.isEmpty());
        return;
    }
    const QStringList got{QString::number(f->command),      QString::number(int(f->kind)),
                          QString::number(f->delay.count()), QString::number(f->at),
                          QString::number(f->mask),          QString::number(f->status),
                          QString::number(f->block),         QString::number(f->nth),
                          QString::number(f->times)};
    QCOMPARE(got.join(QLatin1Char(' ')), fields);
    if (f->kind == Fault::Kind::Identity)
        QCOMPARE(f->identity, QByteArrayLiteral("OTHER-BOX-999"));
    if (f->kind == Fault::Kind::Reply)
        QCOMPARE(f->bytes.toHex(' '), QByteArray("a5 a5"));
}

// Every rule of a list parses, or the list is refused naming the bad one:
// a typo must never leave a box without its fault.
void TestBoxEmulator::a_bad_rule_among_many_is_named()
{
    QString error;
    const auto good = parse_faults({"write:silent@block=5", "erase:late=300ms"}, &error);
    QVERIFY(good);
    QCOMPARE(int(good->size()), 2);
    QCOMPARE(good->at(1).delay, 300ms);

    const auto bad = parse_faults({"write:silent@block=5", "erase:lait=300ms", "ok:silent"}, &error);
    QVERIFY(!bad);
    QVERIFY2(error.startsWith(QLatin1String("erase:lait=300ms: ")), qPrintable(error));
}

// Silences block 120 in a run of 250 writes, so the folded summary has to break off at the odd
// block and pick up again after it.
void TestBoxEmulator::summary_folds_blocks_written_in_order()
{
    const auto silent = parse_fault(QStringLiteral("write:silent@block=120"), nullptr);
    QVERIFY(silent);
    Config config;
    config.faults.push_back(*silent);
    BoxEmulator box(config);
    box.receive(boxlink::probe_frame());
    box.receive(line(boxlink::cmd_erase, boxlink::erase_payload(250 * 128)));
    for (int j = 0; j < 250; ++j)
        box.receive(write_line(j));
    box.receive(line(boxlink::cmd_ok));

    FrameSummary brief;
    FrameSummary verbose(true);
    QStringList lines;
    int verbose_lines = 0;
    for (const Frame& f : box.frames()) {
        lines << brief.add(f);
        // finish() is called after every frame so that a line still held back is counted at once
        // and nothing is folded into the next frame.
        verbose_lines += verbose.add(f).size() + verbose.finish().size();
    }
    lines << brief.finish();
    // A folded line covers at most 100 blocks, and a block with a different outcome stands alone.
    // Blocks 0-119 therefore give lines of 100 and 20, and blocks 121-249 lines of 100 and 29. The
    // address after the dash is where the last block starts: block 99 is at 0x08004000 + 99 * 128
    // = 0x08007180.
    QCOMPARE(lines, (QStringList{
                        "test -> answered",
                        "erase 0x08004000 +32000 -> status 0",
                        "write blocks 0-99 at 0x08004000-0x08007180 -> status 0",
                        "write blocks 100-119 at 0x08007200-0x08007b80 -> status 0",
                        "write block 120 at 0x08007c00 -> no reply [fault: silent]",
                        "write blocks 121-220 at 0x08007c80-0x0800ae00 -> status 0",
                        "write blocks 221-249 at 0x0800ae80-0x0800bc80 -> status 0",
                        "ok -> answered (application started)",
                    }));
    // One line per frame: the probe, the erase, 250 writes and the ok.
    QCOMPARE(verbose_lines, 253);
}

// The guiless main gives the tests a QCoreApplication, so they run without a display. The moc file
// is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestBoxEmulator)
#include "tst_boxemulator.moc"
