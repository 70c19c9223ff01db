#include "updateplan.h"

#include <QTest>

using updateplan::Step;

// The plan every part reads: its table against the protocol's own numbers,
// and the progress formula against its inverse.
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
    // The protocol's announcements, copied here on purpose: this oracle must
    // not read the table it checks.
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("value");
    QTest::newRow("found") << 0 << "found" << 2;
    QTest::newRow("boot") << 1 << "boot" << 4;
    QTest::newRow("info") << 2 << "info" << 6;
    QTest::newRow("erase") << 3 << "erase" << 8;
    QTest::newRow("write") << 4 << "write" << 10;
    QTest::newRow("check") << 5 << "check" << 97;
    QTest::newRow("ok") << 6 << "ok" << 100;
}

void TestUpdatePlan::steps()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, value);
    const Step step = updateplan::step_at(index);
    QCOMPARE(updateplan::event_name(step), name);
    QCOMPARE(updateplan::start_value(step), value);
    Step found = Step::ok;
    QVERIFY(updateplan::step_of(name, &found));
    QCOMPARE(found, step);
    QVERIFY(updateplan::announces(name, step));
    QVERIFY(!updateplan::is_final(name));
}

void TestUpdatePlan::final_event()
{
    QCOMPARE(updateplan::final_event(), QStringLiteral("ans"));
    QVERIFY(updateplan::is_final(QStringLiteral("ans")));
    QVERIFY(!updateplan::step_of(QStringLiteral("ans"), nullptr));
    QVERIFY(!updateplan::step_of(QStringLiteral("Found"), nullptr));
    QCOMPARE(updateplan::success_value, 100);
    QCOMPARE(updateplan::failure_value, 0);
}

void TestUpdatePlan::write_progress_data()
{
    // Worked examples of 13 + 85 * j / k, rounded down.
    QTest::addColumn<int>("j");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("value");
    QTest::newRow("first block") << 0 << 368 << 13;
    QTest::newRow("one block") << 0 << 1 << 13;
    QTest::newRow("second of two") << 1 << 2 << 55;
    QTest::newRow("last of 368") << 367 << 368 << 97;
    QTest::newRow("block 356 of 368") << 356 << 368 << 95;
    QTest::newRow("last of 235") << 234 << 235 << 97;
    QTest::newRow("huge image, no overflow") << 29999999 << 30000000 << 97;
}

void TestUpdatePlan::write_progress()
{
    QFETCH(int, j);
    QFETCH(int, k);
    QFETCH(int, value);
    QCOMPARE(updateplan::write_progress(j, k), value);
}

void TestUpdatePlan::inverse_agrees_with_formula()
{
    for (int k : {1, 2, 3, 84, 85, 86, 170, 235, 368, 1000}) {
        for (int value = 0; value <= 100; ++value) {
            const updateplan::BlockRange r = updateplan::blocks_at(value, k);
            for (int j = 0; j < k; ++j) {
                const bool inside = j >= r.first && j <= r.last;
                if (inside != (updateplan::write_progress(j, k) == value))
                    QFAIL(qPrintable(QStringLiteral("k %1, value %2, block %3").arg(k).arg(value).arg(j)));
            }
            const int first = updateplan::first_block_reaching(value, k);
            QVERIFY(first == k || updateplan::write_progress(first, k) >= value);
            QVERIFY(first == 0 || updateplan::write_progress(first - 1, k) < value);
        }
    }
}

void TestUpdatePlan::timings()
{
    using std::chrono::milliseconds;
    QCOMPARE(updateplan::fast_erase_wait, milliseconds(10 * (70 + 500)));
    QCOMPARE(updateplan::fast_erase_slices, 114);
    QCOMPARE(updateplan::shortest_update(368), milliseconds(1000 + 70 * 373));
    // One port, one block: 100 + 210 + 1000 + 210 + 17100 + 210 + 420.
    QCOMPARE(updateplan::longest_update(1, 1), milliseconds(19250));
    QCOMPARE(updateplan::built_in_image_path(), QStringLiteral(":/bg/KestApp.bin"));
}

QTEST_GUILESS_MAIN(TestUpdatePlan)
#include "tst_updateplan.moc"
