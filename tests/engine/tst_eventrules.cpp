// The rules every worker run is judged by in the worker tests, the soak
// program and the fuzz targets: sound runs pass, and each way a run can go
// wrong is named. Events first, then the line and the box.
#include "boxemulator.h"
#include "boxlink.h"
#include "eventrules.h"
#include "linerules.h"
#include "plainrules.h"
#include "virtualfacility.h"

#include <QTest>

using eventrules::Events;

namespace {

// The events of a row, in the record's words (see plainrules::events).
Events parse(const QString& text)
{
    return plainrules::events(text);
}

// The list ends in a comma and a space, so a row appends its own events directly. The bare "write"
// here announces the step; "write 1/3" in a row is the progress event of block 1 of three.
const QString head = QStringLiteral("found, boot, info, erase, write, ");

} // namespace

class TestEventRules : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void last_step_and_result();
    void port_rules_data();
    void port_rules();
    void false_success();
};

// Since rules() accepts a broken row only when exactly one rule is reported, each broken row must
// break one rule and keep the others. That is why many of them end in "failed": a success would
// also demand every step and every block.
void TestEventRules::rules_data()
{
    QTest::addColumn<QString>("events");
    // 0 stands for a count that is not known, as in the sound row that carries progress values of
    // 368 blocks.
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("broken"); // a piece of the one rule broken; empty: sound
    QTest::addColumn<bool>("verify");    // a verify run, else an update

    // Sound runs.
    QTest::newRow("complete, three blocks") << head + "write 0/3, write 1/3, write 2/3, check, ok, succeeded" << 3 << "" << false;
    // Three sends of one block are the most a sound run may hold; the row with four attempts
    // further down shows the limit from the other side.
    QTest::newRow("block 0 sent three times") << head + "write 0/3, write 0/3, write 0/3, write 1/3, write 2/3, check, ok, succeeded" << 3 << "" << false;
    QTest::newRow("no box") << "found, failed" << 0 << "" << false;
    // A failed run may stop after any step and need not have sent every block, so the missing
    // block 2 breaks nothing.
    QTest::newRow("refused block 1") << head + "write 0/3, write 1/3, failed" << 3 << "" << false;
    QTest::newRow("368 blocks' values, unknown count") << head + "write 0/368, write 5/368, write 367/368, check, failed" << 0 << "" << false;
    QTest::newRow("reboot fails") << head + "write 0/1, check, ok, failed" << 1 << "" << false;

    // Broken ones.
    const QString outside = QStringLiteral("outside %1..%2").arg(plainrules::write_low).arg(plainrules::write_high - 1);
    QTest::newRow("no event") << "" << 0 << "no event at all" << false;
    QTest::newRow("no final event") << "found, boot" << 0 << "no final event" << false;
    QTest::newRow("two final events") << "found, failed, failed" << 0 << "2 final events" << false;
    QTest::newRow("final event not last") << "found, failed, boot" << 0 << "not the final event" << false;
    // The final event is spelled by name and number here, because "failed" and "succeeded" can
    // only give the two allowed values.
    QTest::newRow("final value 50") << QStringLiteral("found, %1 50").arg(plainrules::final_name) << 0 << "neither 0 nor 100" << false;
    QTest::newRow("a step skipped") << "found, info, failed" << 0 << "out of order" << false;
    QTest::newRow("a step announced twice") << "found, boot, boot, failed" << 0 << "out of order" << false;
    // The wrong value is taken from the rules' own step table plus one, so the row stays wrong if
    // the table's values change.
    QTest::newRow("wrong announcement value")
        << QStringLiteral("found, boot %1, failed").arg(plainrules::steps[plainrules::boot].value + 1) << 0 << "wrong value" << false;
    QTest::newRow("unknown event") << "found, hello 3, failed" << 0 << "unknown event" << false;
    QTest::newRow("write progress goes down") << head + "write 1/3, write 0/3, failed" << 3 << "goes down" << false;
    // One less than block 1's value lies between the values of blocks 0 and 1, so the progress
    // still rises and only the block rule breaks.
    QTest::newRow("write progress of no block")
        << head + QStringLiteral("write 0/3, write %1, failed").arg(plainrules::write_progress(1, 3) - 1) << 3 << "belongs to no block" << false;
    // Blocks count from 0, so 3/3 is one past the last block of three and its value falls just
    // beyond the range, which ends at write_high - 1.
    QTest::newRow("write progress 98") << head + "write 3/3, failed" << 0 << outside << false;
    // Block 0 has the lowest progress value, write_low, so the message names that value with its
    // count of four.
    QTest::newRow("four attempts of one block") << head + "write 0/1, write 0/1, write 0/1, write 0/1, failed" << 1
                                                << QStringLiteral("4 write events of value %1").arg(plainrules::write_low) << false;
    // Block 1 of three is missing. In a successful run each block's value must turn up, so the
    // message reports 0 events of it.
    QTest::newRow("a block left out of a success") << head + "write 0/3, write 2/3, check, ok, succeeded" << 3
                                                   << QStringLiteral("0 event(s) of value %1").arg(plainrules::write_progress(1, 3)) << false;
    QTest::newRow("write step without a block") << head + "check, failed" << 2 << "sent no block" << false;
    // The "ok" step is missing before the success. This is reported as an incomplete success and
    // not as a step out of order.
    QTest::newRow("success without the restart") << head + "write 0/1, check, succeeded" << 1 << "success without every step" << false;

    // Verify runs: no erase, no write.
    const QString verify_head = QStringLiteral("found, boot, info, check, ");
    QTest::newRow("verify, box holds the image") << verify_head + "ok, succeeded" << 3 << "" << true;
    QTest::newRow("verify, checksum refused") << verify_head + "failed" << 3 << "" << true;
    QTest::newRow("verify, no box") << "found, failed" << 0 << "" << true;
    QTest::newRow("verify that erases") << "found, boot, info, erase, failed" << 3 << "skips" << true;
    QTest::newRow("verify that writes a block") << verify_head + "write 0/1, ok, succeeded" << 1 << "skips" << true;
    QTest::newRow("verify without the restart") << verify_head + "succeeded" << 1 << "success without every step" << true;
    // These events are sound in a verify run, but in an update "check" may not follow "info"
    // directly. The mode passed to broken_rules decides.
    QTest::newRow("an update's events without erase and write") << verify_head + "ok, succeeded" << 0 << "out of order" << false;
}

void TestEventRules::rules()
{
    QFETCH(QString, events);
    QFETCH(int, blocks);
    QFETCH(QString, broken);
    QFETCH(bool, verify);

    const QStringList found = eventrules::broken_rules(parse(events), blocks,
                                                       verify ? updateplan::Mode::verify : updateplan::Mode::update);
    if (broken.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));
    } else {
        // The size is tested first, so first() is never called on an empty list. Sound rows need
        // their own branch, because every string contains the empty one and the text test would
        // prove nothing.
        QVERIFY2(found.size() == 1 && found.first().contains(broken), qPrintable(found.join("; ")));
    }
}

void TestEventRules::last_step_and_result()
{
    // The last step is the one before the final event, and progress events count under their
    // step's name, so two blocks written still give "write".
    QCOMPARE(eventrules::last_step(parse(head + "write 0/3, write 1/3, failed")), QString("write"));
    QCOMPARE(eventrules::last_step(parse("found, failed")), QString("found"));
    QCOMPARE(eventrules::result(parse(head + "write 0/1, check, ok, succeeded")), plainrules::success);
    // Without a final event there is no result, and -1 keeps that apart from 0, the value of a
    // failure. An empty record gives the same.
    QCOMPARE(eventrules::result(parse("found")), -1);
    QCOMPARE(eventrules::result(Events()), -1);
}

void TestEventRules::port_rules_data()
{
    // Opens and closes on ports A and B, in order: "+A" opens, "-A" closes.
    QTest::addColumn<QString>("ops");
    QTest::addColumn<QString>("broken"); // part of the one rule broken; empty when none

    QTest::newRow("one after the other") << "+A -A +B -B" << "";
    QTest::newRow("the same port twice") << "+A -A +A -A" << "";
    // Both ports are closed in the end, so the overlap is the only thing to report.
    QTest::newRow("two open at once") << "+A +B -B -A" << "B opened while A was still open";
    QTest::newRow("left open") << "+A -A +B" << "B still open";
}

// Replays the row's opens and closes on a virtual facility, then has port_breaks judge what the
// facility recorded.
void TestEventRules::port_rules()
{
    QFETCH(QString, ops);
    QFETCH(QString, broken);

    VirtualFacility facility;
    facility.add_port("A", nullptr);
    facility.add_port("B", nullptr);
    std::map<QString, std::unique_ptr<SerialLink>> links;
    // A row must open a port before it closes it, since the close goes through the link stored
    // under that name. The links live in the map until the test ends, so a port left open is still
    // held when the rules are checked.
    for (const QString& op : ops.split(' ')) {
        if (op.startsWith('+'))
            links[op.mid(1)] = facility.open(op.mid(1), std::chrono::milliseconds(plainrules::link_timeout_ms));
        else
            links[op.mid(1)]->close();
    }
    const QStringList found = linerules::port_breaks(facility);
    if (broken.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));
    else
        QVERIFY2(found.size() == 1 && found.first().contains(broken), qPrintable(found.join("; ")));
}

// Drives one emulated box through an update by hand and asks after each stage which claims of a
// success its state does not bear out. The stages build on each other, so their order matters.
void TestEventRules::false_success()
{
    // A box that took the whole of a one-block image, confirmed it and got the ok command.
    QByteArray prepared(boxlink::block_size, char(0x5A));
    boxsim::BoxEmulator box;
    const auto send = [&box](quint8 code, const QByteArray& payload) {
        box.receive(boxlink::adhead(boxlink::build_frame(code, payload)));
    };
    // An untouched box fails on all three counts: flash contents, confirmed checksum and ok
    // command.
    QCOMPARE(linerules::false_success(box, prepared).size(), 3);
    send(boxlink::cmd_erase, boxlink::erase_payload(quint32(prepared.size())));
    send(boxlink::cmd_write, boxlink::write_payload(0, prepared));
    QCOMPARE(linerules::false_success(box, prepared), QStringList({"the box never confirmed the checksum",
                                                                  "the box never got the ok command"}));
    // The sum is taken over 32-bit words and wraps in quint32, as the image checksum does. It is
    // worked out here so that the check does not lean on firmware::image_checksum.
    quint32 sum = 0;
    for (int at = 0; at < prepared.size(); at += 4)
        sum += boxlink::read_u32(prepared, at);
    // A sum that is off by one must not count as confirmed. The ok command after it is still
    // noted, which leaves a single complaint.
    send(boxlink::cmd_check, boxlink::check_payload(quint32(prepared.size()), sum + 1));
    send(boxlink::cmd_ok, QByteArray());
    QCOMPARE(linerules::false_success(box, prepared), QStringList{"the box never confirmed the checksum"});
    // The right checksum arrives after the ok command and clears the last complaint: false_success
    // asks whether both happened, not in which order.
    send(boxlink::cmd_check, boxlink::check_payload(quint32(prepared.size()), sum));
    QVERIFY(linerules::false_success(box, prepared).isEmpty());
    // The box is unchanged and only the expected image differs, at the same size, so the earlier
    // confirmation and ok still stand and the flash alone is named.
    QCOMPARE(linerules::false_success(box, QByteArray(prepared.size(), char(0x33))),
             QStringList{"the flash differs from the prepared image"});
}

QTEST_GUILESS_MAIN(TestEventRules)
#include "tst_eventrules.moc"
