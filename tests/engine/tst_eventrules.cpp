// The rules every worker run is judged by in the soak program, the fuzz
// targets and the real-line tests: sound runs pass, and each way a run can
// go wrong is named.
#include "eventrules.h"

#include <QtTest>

using eventrules::Events;

namespace {

// "found 2, boot 4, ans 0" -> events.
Events parse(const QString& text)
{
    Events events;
    for (const QString& item : text.split(',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.trimmed().split(' ');
        events.append({parts.at(0), parts.at(1).toInt()});
    }
    return events;
}

const QString head = QStringLiteral("found 2, boot 4, info 6, erase 8, write 10, ");

} // namespace

class TestEventRules : public QObject
{
    Q_OBJECT

private slots:
    void rules_data();
    void rules();
    void last_step_and_result();
};

void TestEventRules::rules_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("broken"); // a piece of the one rule broken; empty: sound

    // Sound runs.
    QTest::newRow("complete, three blocks") << head + "write 13, write 41, write 69, check 97, ok 100, ans 100" << 3 << "";
    QTest::newRow("block 0 sent three times") << head + "write 13, write 13, write 13, write 41, write 69, check 97, ok 100, ans 100" << 3 << "";
    QTest::newRow("no box") << "found 2, ans 0" << 0 << "";
    QTest::newRow("refused block 1") << head + "write 13, write 41, ans 0" << 3 << "";
    QTest::newRow("368 blocks' values, unknown count") << head + "write 13, write 14, write 97, check 97, ans 0" << 0 << "";
    QTest::newRow("reboot fails") << head + "write 13, check 97, ok 100, ans 0" << 1 << "";

    // Broken ones.
    QTest::newRow("no event") << "" << 0 << "no event at all";
    QTest::newRow("no final event") << "found 2, boot 4" << 0 << "no final event";
    QTest::newRow("two final events") << "found 2, ans 0, ans 0" << 0 << "2 final events";
    QTest::newRow("final event not last") << "found 2, ans 0, boot 4" << 0 << "not the final event";
    QTest::newRow("final value 50") << "found 2, ans 50" << 0 << "neither 0 nor 100";
    QTest::newRow("a step skipped") << "found 2, info 6, ans 0" << 0 << "out of order";
    QTest::newRow("a step announced twice") << "found 2, boot 4, boot 4, ans 0" << 0 << "out of order";
    QTest::newRow("wrong announcement value") << "found 2, boot 5, ans 0" << 0 << "wrong value";
    QTest::newRow("unknown event") << "found 2, hello 3, ans 0" << 0 << "unknown event";
    QTest::newRow("write progress goes down") << head + "write 41, write 13, ans 0" << 3 << "goes down";
    QTest::newRow("write progress of no block") << head + "write 13, write 20, ans 0" << 3 << "belongs to no block";
    QTest::newRow("write progress 98") << head + "write 98, ans 0" << 0 << "outside 13..97";
    QTest::newRow("four attempts of one block") << head + "write 13, write 13, write 13, write 13, ans 0" << 1 << "4 write events of value 13";
    QTest::newRow("a block left out of a success") << head + "write 13, write 69, check 97, ok 100, ans 100" << 3 << "0 event(s) of value 41";
    QTest::newRow("write step without a block") << head + "check 97, ans 0" << 2 << "sent no block";
    QTest::newRow("success without the restart") << head + "write 13, check 97, ans 100" << 1 << "success without every step";
}

void TestEventRules::rules()
{
    QFETCH(QString, events);
    QFETCH(int, blocks);
    QFETCH(QString, broken);

    const QStringList found = eventrules::broken_rules(parse(events), blocks);
    if (broken.isEmpty()) {
        QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));
    } else {
        QVERIFY2(found.size() == 1 && found.first().contains(broken), qPrintable(found.join("; ")));
    }
}

void TestEventRules::last_step_and_result()
{
    QCOMPARE(eventrules::last_step(parse(head + "write 13, write 41, ans 0")), QString("write"));
    QCOMPARE(eventrules::last_step(parse("found 2, ans 0")), QString("found"));
    QCOMPARE(eventrules::result(parse(head + "write 13, check 97, ok 100, ans 100")), 100);
    QCOMPARE(eventrules::result(parse("found 2")), -1);
    QCOMPARE(eventrules::result(Events()), -1);
}

QTEST_GUILESS_MAIN(TestEventRules)
#include "tst_eventrules.moc"
