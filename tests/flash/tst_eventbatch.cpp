// EventBatch: a worker's events reach the owner's thread all, in order, each
// with the time it was sent, whether they come in a batch (the write step's
// progress) or at once (every other event, taking the batch along).
#include "eventbatch.h"

#include "updateplan.h"

#include <QTest>
#include <QThread>

#include <atomic>

using updateplan::Step;

class TestEventBatch : public QObject
{
    Q_OBJECT

private slots:
    void hands_over_all_in_order_data();
    void hands_over_all_in_order();
};

namespace {

struct Sent
{
    QString name;
    int value;
    qint64 at_ms;
    bool operator==(const Sent& o) const { return name == o.name && value == o.value && at_ms == o.at_ms; }
};

} // namespace

void TestEventBatch::hands_over_all_in_order_data()
{
    QTest::addColumn<QStringList>("names"); // sent in this order, value = position
    const QString write = updateplan::event_name(Step::write);
    QStringList update{updateplan::event_name(Step::erase)};
    for (int i = 0; i < 40; ++i)
        update << write;
    update << updateplan::event_name(Step::check) << updateplan::event_name(Step::ok) << updateplan::final_event();
    QTest::newRow("an update") << update;
    QTest::newRow("writes alone, in a batch") << QStringList{write, write, write};
    QTest::newRow("the final event after writes") << QStringList{write, write, updateplan::final_event()};
    QTest::newRow("no writes") << QStringList{updateplan::event_name(Step::found), updateplan::final_event()};
}

void TestEventBatch::hands_over_all_in_order()
{
    QFETCH(QStringList, names);
    // The sender's clock: what it reads when it sends event i. Read when the
    // event is handed over instead, it would give a later time.
    std::atomic<qint64> now{0};
    QVector<Sent> taken;
    EventBatch batch([&taken](const QString& name, int value, qint64 at_ms) { taken.append({name, value, at_ms}); },
                     [&now] { return now.load(); });
    // Sent from another thread, as the worker sends them.
    QThread* sender = QThread::create([&] {
        for (int i = 0; i < names.size(); ++i) {
            now.store(1000 + 7 * i);
            batch.add(names.at(i), i);
        }
        now.store(-1);
    });
    sender->start();
    QVERIFY(sender->wait(10000));
    delete sender;

    QTRY_COMPARE(taken.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        const Sent expected{names.at(i), i, 1000 + 7 * i};
        QVERIFY2(taken.at(i) == expected, qPrintable(QStringLiteral("event %1: %2 %3 at %4").arg(i)
                                                         .arg(taken.at(i).name).arg(taken.at(i).value).arg(taken.at(i).at_ms)));
    }
}

QTEST_GUILESS_MAIN(TestEventBatch)

#include "tst_eventbatch.moc"
