// The link layer against the protocol's worked examples: frames, stuffing,
// unstuffing, reply acceptance and the discovery answer.
#include "boxcmd.h"
#include "boxlink.h"
#include "hexbytes.h"

#include <QTest>

// Most tests here come in pairs: Qt Test calls the _data slot first, then runs the slot of the
// same name once for each row it added. The two without a _data slot, boot_entry_frame and
// stuffing_round_trip, run once.
class TestBoxLink : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void boot_entry_frame();
    void stuffing_data();
    void stuffing();
    void unstuffing_data();
    void unstuffing();
    void stuffing_round_trip();
    void acceptance_data();
    void acceptance();
    void probe_answer_data();
    void probe_answer();
};

void TestBoxLink::frames_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("expected");

    // The length byte counts the command and the payload, and the last byte is the low byte of the
    // sum of everything after A5: 12 + 02 + 01 + 00 = 15. With no payload given, build_frame sends
    // a single 00, hence length 02.
    QTest::newRow("test") << boxlink::adhead(boxlink::build_frame(boxlink::cmd_test)) << hex("A5 12 02 01 00 15");
    QTest::newRow("probe is the test frame") << boxlink::probe_frame() << hex("A5 12 02 01 00 15");
    QTest::newRow("info") << boxlink::adhead(boxlink::build_frame(boxlink::cmd_info)) << hex("A5 12 02 E0 00 F4");
    QTest::newRow("ok") << boxlink::adhead(boxlink::build_frame(boxlink::cmd_ok)) << hex("A5 12 02 F4 00 08");
    // The one layout serves the box's side too, with the host's address and
    // the payload as it stands.
    QTest::newRow("the box's test reply")
        << boxlink::lay_out_frame(boxlink::addr_pc, boxlink::cmd_test, hex("00 00")) << hex("A5 21 03 01 00 00 25");
    // Unlike build_frame, lay_out_frame adds no 00 for an empty payload, so the length is 01 and
    // the sum 21 + 01 + F4 = 116 is cut to 16.
    QTest::newRow("empty payload as it stands")
        << boxlink::lay_out_frame(boxlink::addr_pc, boxlink::cmd_ok, QByteArray()) << hex("A5 21 01 F4 16");
    // Numbers travel low byte first: the address 0x08004000 as 00 40 00 08 and the size 47104,
    // which is 0xB800, as 00 B8 00 00.
    QTest::newRow("erase 47104 bytes")
        << boxlink::adhead(boxlink::build_frame(boxlink::cmd_erase, boxlink::erase_payload(47104)))
        << hex("A5 12 0A F1 00 00 40 00 08 00 B8 00 00 0D");

    // Block 202 lies at 0x0800A500: its address goes out as 00 A5 A5 00 08.
    QByteArray image(47104, '\0');
    // A pattern instead of zeros makes the contents of neighbouring blocks differ, so a payload
    // cut one block off would fail the comparison.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    const QByteArray payload = boxlink::write_payload(202, image);
    QByteArray unstuffed = hex("A5 12 86 F2 00 00 A5 00 08") + image.mid(202 * 128, 128);
    quint32 sum = 0;
    // The start byte stays out of the sum, so the loop begins at 1.
    for (int i = 1; i < unstuffed.size(); ++i)
        sum += quint8(unstuffed[i]);
    unstuffed.append(char(sum & 0xFF));
    // A failure here leaves the function at once, and the rows below are not added. The whole
    // frame is compared before stuffing, so the next row needs only its first ten bytes, where the
    // A5 in the address is doubled.
    QCOMPARE(boxlink::build_frame(boxlink::cmd_write, payload), unstuffed);
    QTest::newRow("write block 202") << boxlink::adhead(unstuffed).left(10) << hex("A5 12 86 F2 00 00 A5 A5 00 08");
    QTest::newRow("check") << boxlink::build_frame(boxlink::cmd_check, boxlink::check_payload(47104, 0x11223344))
                           << hex("A5 12 0F F3 00 00 00 40 00 08 00 B8 00 00 44 33 22 11") + QByteArray(1, char(0xBE));
}

void TestBoxLink::frames()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, expected);
    QCOMPARE(sent.toHex(' '), expected.toHex(' '));
}

void TestBoxLink::boot_entry_frame()
{
    const QByteArray frame = boxlink::boot_entry_frame();
    QCOMPARE(frame.toHex(' '), QByteArray("a5 12 02 b0 5a 1e"));
    // Sent as it stands: nothing in it needs stuffing.
    QCOMPARE(boxlink::adhead(frame), frame);
}

void TestBoxLink::stuffing_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("stuffed");
    QTest::newRow("payload A5 A5") << hex("A5 12 03 01 A5 A5 00") << hex("A5 12 03 01 A5 A5 A5 A5 00");
    // The checksum is stuffed like any other byte after the first: 12 + 02 + 01 + 90 gives A5,
    // which goes out twice.
    QTest::newRow("checksum A5") << hex("A5 12 02 01 90 A5") << hex("A5 12 02 01 90 A5 A5");
    QTest::newRow("start byte alone") << hex("A5 12 02 01 00 15") << hex("A5 12 02 01 00 15");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestBoxLink::stuffing()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, stuffed);
    QCOMPARE(MySerial::adhead(frame).toHex(' '), stuffed.toHex(' '));
}

void TestBoxLink::unstuffing_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("unstuffed");
    QTest::newRow("pair after address") << hex("A5 21 A5 A5") << hex("A5 21 A5");
    // Pairs collapse from the left and an odd A5 left over is kept, so three become two and five
    // become three.
    QTest::newRow("run of three") << hex("A5 A5 A5") << hex("A5 A5");
    QTest::newRow("run of five") << hex("A5 A5 A5 A5 A5 01") << hex("A5 A5 A5 01");
    // Byte 0 can be half of a pair too. A real frame keeps its start byte because an address, not
    // A5, follows it.
    QTest::newRow("scan includes byte 0") << hex("A5 A5 21") << hex("A5 21");
    QTest::newRow("final lone A5 stays") << hex("21 A5") << hex("21 A5");
    QTest::newRow("nothing") << QByteArray() << QByteArray();
}

void TestBoxLink::unstuffing()
{
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, unstuffed);
    QCOMPARE(MySerial::dehead(received).toHex(' '), unstuffed.toHex(' '));
}

void TestBoxLink::stuffing_round_trip()
{
    // Every frame the host can build comes back unchanged through the line.
    for (int value = 0; value < 256; ++value) {
        // Value A5 gives a run of nine that is stuffed to eighteen. As nine is odd, the 256 values
        // also produce each checksum once; D8 is the one that makes it A5.
        const QByteArray payload(9, char(value));
        const QByteArray frame = boxlink::build_frame(boxlink::cmd_erase, payload);
        QCOMPARE(MySerial::dehead(MySerial::adhead(frame)), frame);
    }
}

void TestBoxLink::acceptance_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("accepted");

    const QByteArray good = hex("A5 21 03 01 00 00 25");
    QTest::newRow("good test reply") << good << 0x01 << true;
    for (int i = 1; i < good.size(); ++i) {
        QByteArray changed = good;
        // Flipping one bit in a single byte breaks the sum, or its match with the last byte, so
        // each of these six rows must be refused.
        changed[i] = char(changed[i] ^ 0x40);
        QTest::addRow("byte %d changed", i) << changed << 0x01 << false;
    }
    QByteArray start_changed = good;
    start_changed[0] = char(0x5A);
    QTest::newRow("byte 0 never examined") << start_changed << 0x01 << true;
    // The length byte only takes part in the sum; it is not compared with the real size. Here 21 +
    // 04 + 01 = 26 holds, so the reply passes.
    QTest::newRow("length and checksum changed together") << hex("A5 21 04 01 00 00 26") << 0x01 << true;
    QTest::newRow("other command") << good << 0xE0 << false;
    QTest::newRow("empty") << QByteArray() << 0x01 << false;
    QTest::newRow("one byte") << hex("A5") << 0x01 << false;
    QTest::newRow("three bytes") << hex("A5 21 03") << 0x01 << false;
    QTest::newRow("four bytes, bad sum") << hex("A5 21 01 01") << 0x01 << false;
    // In the shortest reply that can pass, byte 3 is both command and checksum: 21 + 00 = 21, and
    // 21 is the code asked for.
    QTest::newRow("four bytes, sum holds") << hex("A5 21 00 21") << 0x21 << true;
    QTest::newRow("extra byte") << good + hex("00") << 0x01 << false;
    // The last byte received is taken as the checksum, so the old one joins the sum: 25 + 25 = 4A.
    // The row above ends in 00 and fails.
    QTest::newRow("extra byte equal to sum") << good + hex("4A") << 0x01 << true;
}

void TestBoxLink::acceptance()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, code);
    QFETCH(bool, accepted);
    QCOMPARE(boxlink::reply_accepted(reply, quint8(code)), accepted);
}

void TestBoxLink::probe_answer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("good");
    QTest::newRow("test reply") << hex("A5 21 03 01 00 00 25") << true;
    // Only the size and the first two bytes decide; neither the command nor the checksum is looked
    // at, unlike in reply_accepted.
    QTest::newRow("any tail") << hex("A5 21 FF FF FF FF FF") << true;
    QTest::newRow("six bytes") << hex("A5 21 03 01 00 00") << false;
    QTest::newRow("swapped start") << hex("21 A5 03 01 00 00 25") << false;
    QTest::newRow("box address") << hex("A5 12 03 01 00 00 25") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestBoxLink::probe_answer()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, good);
    QCOMPARE(boxlink::probe_answer_good(answer), good);
}

QTEST_GUILESS_MAIN(TestBoxLink)
#include "tst_boxlink.moc"
