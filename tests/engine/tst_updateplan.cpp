/*
 * Checks the functions and constants of updateplan against plainrules, a second record of the
 * protocol, and against figures written out here, so that a change made on one side only fails. No
 * worker, port or box takes part. The table-driven tests take their rows from the _data slot of
 * the same name, and the others run once. The slots share no state, so they can run in any order.
 */
#include "plainrules.h"
#include "updateplan.h"

#include <QTest>

using updateplan::Step;

// The plan every part reads, against the protocol as the tests record it
// (plainrules): its table, final event, progress formula and timings, and
// the formula against its inverse.
class TestUpdatePlan : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void final_event();
    void write_progress_data();
    void write_progress();
    void inverse_agrees_with_formula();
    void timings();
};

void TestUpdatePlan::steps_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    // The rows come from the record's table, so a step that only the plan had would get none; the
    // step_count comparison in final_event() catches that.
    for (int i = 0; i < plainrules::step_count; ++i) {
        const plainrules::Announcement& a = plainrules::steps[i];
        QTest::newRow(a.name) << i << QString::fromLatin1(a.name) << a.value;
    }
}

void TestUpdatePlan::steps()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, value);
    const Step step = updateplan::step_at(index);
    QCOMPARE(updateplan::event_name(step), name);
    QCOMPARE(updateplan::start_value(step), value);
    // Starts at ok so that a step_of() that returned true without storing a step fails in every
    // row but one for ok itself.
    Step found = Step::ok;
    QVERIFY(updateplan::step_of(name, &found));
    QCOMPARE(found, step);
    QVERIFY(updateplan::announces(name, step));
    QVERIFY(!updateplan::is_final(name));
}

void TestUpdatePlan::final_event()
{
    const QString final_name = QString::fromLatin1(plainrules::final_name);
    QCOMPARE(updateplan::step_count, plainrules::step_count);
    QCOMPARE(updateplan::final_event(), final_name);
    QVERIFY(updateplan::is_final(final_name));
    QVERIFY(!updateplan::step_of(final_name, nullptr));
    QVERIFY(!updateplan::step_of(QStringLiteral("Found"), nullptr));
    QCOMPARE(updateplan::success_value, plainrules::success);
    QCOMPARE(updateplan::failure_value, plainrules::failure);
}

void TestUpdatePlan::write_progress_data()
{
    // Worked examples of 13 + 85 * j / k, rounded down: they hold the record's
    // formula to the protocol's own figures, and the plan to both.
    QTest::addColumn<int>("j");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("value");
    QTest::newRow("first block") << 0 << 368 << 13;
    QTest::newRow("one block") << 0 << 1 << 13;
    QTest::newRow("second of two") << 1 << 2 << 55;
    QTest::newRow("last of 368") << 367 << 368 << 97;
    QTest::newRow("block 356 of 368") << 356 << 368 << 95;
    QTest::newRow("last of 235") << 234 << 235 << 97;
    // 85 * 29999999 is 2549999915, past the 2147483647 a 32-bit int holds, so the product needs a
    // wider type.
    QTest::newRow("huge image, no overflow") << 29999999 << 30000000 << 97;
}

void TestUpdatePlan::write_progress()
{
    QFETCH(int, j);
    QFETCH(int, k);
    QFETCH(int, value);
    QCOMPARE(plainrules::write_progress(j, k), value);
    QCOMPARE(updateplan::write_progress(j, k), value);
}

void TestUpdatePlan::inverse_agrees_with_formula()
{
    QCOMPARE(updateplan::write_low, plainrules::write_low);
    QCOMPARE(updateplan::write_high, plainrules::write_high);
    for (int k : {1, 2, 3, 84, 85, 86, 170, 235, 368, 1000}) {
        for (int value = 0; value <= 100; ++value) {
            // A value that no block has must give a range holding none of 0 to k - 1: with k = 2
            // the blocks have 13 and 55, so 14 matches nothing. With k = 170, blocks 2 and 3 share
            // 14.
            const updateplan::BlockRange r = updateplan::blocks_at(value, k);
            for (int j = 0; j < k; ++j) {
                const bool inside = j >= r.first && j <= r.last;
                if (inside != (updateplan::write_progress(j, k) == value))
                    QFAIL(qPrintable(QStringLiteral("k %1, value %2, block %3").arg(k).arg(value).arg(j)));
            }
            // The result k means that no block gets that far, as for 98 and above. For value 50
            // and k = 2 it is block 1, since block 0 has 13 and block 1 has 55.
            const int first = updateplan::first_block_reaching(value, k);
            QVERIFY(first == k || updateplan::write_progress(first, k) >= value);
            QVERIFY(first == 0 || updateplan::write_progress(first - 1, k) < value);
        }
    }
}

void TestUpdatePlan::timings()
{
    using std::chrono::milliseconds;
    const int link = plainrules::link_timeout_ms;
    QCOMPARE(updateplan::link_timeout, milliseconds(link));
    QCOMPARE(updateplan::identity_pause, milliseconds(plainrules::identity_pause_ms));
    QCOMPARE(boxlink::block_size, plainrules::block_size);
    QCOMPARE(updateplan::fast_erase_wait, milliseconds(10 * (link + 500)));
    QCOMPARE(updateplan::fast_erase_slices, 114);
    // 373 is one read for each of the 368 blocks and five for the test, info, erase, check and ok
    // commands.
    QCOMPARE(updateplan::shortest_update(368), milliseconds(plainrules::identity_pause_ms + link * 373));
    // One port, one block: 100 + 210 + 1000 + 210 + 17100 + 210 + 420.
    QCOMPARE(updateplan::longest_update(1, 1), milliseconds(19250));
    QCOMPARE(updateplan::built_in_image_path(), QStringLiteral(":/bg/KestApp.bin"));
}

QTEST_GUILESS_MAIN(TestUpdatePlan)
#include "tst_updateplan.moc"
