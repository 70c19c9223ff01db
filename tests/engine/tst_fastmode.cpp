// Fast mode: the framed read, on QtSerialPort over a pseudo-terminal and on
// the virtual line, and whole updates in virtual time against the box
// emulator's faults, judged against the same update at the protocol timing.
#include "boxcmd.h"
#include "boxemulator.h"
#include "boxlink.h"
#include "builtin.h"
#include "fault.h"
#include "hexbytes.h"
#include "systemserialfacility.h"
#include "rawpty.h"
#include "replyframe.h"
#include "retry.h"
#include "testbox.h"
#include "testline.h"
#include "virtualfacility.h"
#include "workerrun.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>

#include <unistd.h>

using std::chrono::milliseconds;

namespace {

// Bytes that reach the host `at` milliseconds after its read began.
struct Piece
{
    int at;
    QByteArray bytes;
};
using Pieces = QVector<Piece>;

constexpr milliseconds framed_wait{500}; // the wait each framed read of the table gets

// The other end of a raw pseudo-terminal: the test writes the box's bytes.
class RawLine : public boxsim::RawPty
{
public:
    bool start() { return open(); }
    bool send(const QByteArray& bytes) const
    {
        return ::write(master(), bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
};

// One update to its end in virtual time; the result and its events.
struct Outcome
{
    QList<QPair<QString, int>> events;
    std::vector<QByteArray> writes;
    VirtualFacility::us took{0};

    int result() const { return events.isEmpty() ? -1 : events.last().second; }
    QString failed_step() const
    {
        return result() == 0 && events.size() > 1 ? events.at(events.size() - 2).first : QString();
    }
};

// The box claims the built-in image's identity and has room for it.
Outcome update(boxsim::Config config, bool fast)
{
    config.identity = builtin::prepared().identity;
    config.flash_size = std::max(config.flash_size, testbox::built_in_room());
    auto facility = std::make_shared<VirtualFacility>();
    auto box = std::make_shared<boxsim::BoxEmulator>(config);
    facility->add_box(QStringLiteral("ttyBOX"), box);
    Outcome out;
    WorkerRun run(builtin::image_path, facility);
    run.worker().set_fast(fast);
    const QStringList broken = run.to_end();
    QTest::qVerify(broken.isEmpty(), "rules", qPrintable(broken.join("; ")), __FILE__, __LINE__);
    out.events = run.events();
    out.writes = facility->writes(QStringLiteral("ttyBOX"));
    out.took = facility->now();
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Pieces)

class TestFastMode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(background); }
    void framed_read_data();
    void framed_read();
    void framed_read_virtual_data() { framed_read_data(); }
    void framed_read_virtual();
    void stale_input_is_dropped_before_a_request_data();
    void stale_input_is_dropped_before_a_request();
    void same_outcome_as_protocol_timing_data();
    void same_outcome_as_protocol_timing();
    void fault_free_update_sends_the_same_frames();
};

void TestFastMode::framed_read_data()
{
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<QByteArray>("reply");    // what the framed read returns
    QTest::addColumn<QByteArray>("left");     // what stays queued for the next read
    QTest::addColumn<int>("ends_at");         // ms into the read; framed_wait: the whole wait

    const QByteArray test_reply = hex("a52103010000" "25");
    // Payload A5 DB gives checksum A5: a stuffed pair inside and one at the end.
    const QByteArray stuffed = boxlink::adhead(boxsim::build_reply(boxlink::cmd_test, hex("a5db")));
    QCOMPARE(stuffed, hex("a5210301a5a5dba5a5"));
    const int whole = int(framed_wait.count());

    QTest::newRow("whole reply") << Pieces{{0, test_reply}} << test_reply << QByteArray() << 0;
    QTest::newRow("two pieces") << Pieces{{0, test_reply.left(3)}, {30, test_reply.mid(3)}}
                                << test_reply << QByteArray() << 30;
    Pieces bytes;
    for (int i = 0; i < test_reply.size(); ++i)
        bytes.append({10 * i, test_reply.mid(i, 1)});
    QTest::newRow("many pieces") << bytes << test_reply << QByteArray() << 60;
    QTest::newRow("stuffed pair split") << Pieces{{0, stuffed.left(5)}, {20, stuffed.mid(5)}}
                                        << stuffed << QByteArray() << 20;
    QTest::newRow("checksum's partner comes later") << Pieces{{0, stuffed.left(8)}, {40, stuffed.mid(8)}}
                                                    << stuffed << QByteArray() << 40;
    QTest::newRow("reply followed by the next")
        << Pieces{{0, test_reply + test_reply.left(4)}} << test_reply << test_reply.left(4) << 0;
    QTest::newRow("garbage before the start byte") << Pieces{{0, hex("001337")}, {20, test_reply}}
                                                   << hex("001337") + test_reply << QByteArray() << 20;
    // An unstuffed 0xA5 last (a malformed checksum) ends the frame only once
    // the next byte shows it is not the first of a pair; that byte stays queued.
    const QByteArray lone_a5 = hex("a52103010000a5");
    const QByteArray after = hex("13") + test_reply;
    QTest::newRow("lone A5 last, then other bytes") << Pieces{{0, lone_a5}, {25, after}}
                                                    << lone_a5 << after << 25;
    QTest::newRow("length promises more than comes")
        << Pieces{{0, hex("a52109010000" "25")}} << hex("a52109010000" "25") << QByteArray() << whole;
    QTest::newRow("nothing at all") << Pieces{} << QByteArray() << QByteArray() << whole;
}

// The production link: QtSerialPort on a pseudo-terminal, bytes written by
// a thread at their times.
void TestFastMode::framed_read()
{
    QFETCH(Pieces, pieces);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, left);
    QFETCH(int, ends_at);

    // On a busy machine the writing thread may be held up past the wait; a
    // read that should end early is tried again only when the piece that
    // completes its frame left that late.
    std::unique_ptr<RawLine> line;
    std::unique_ptr<SerialLink> link;
    SystemSerialFacility facility;
    bool sent = true;
    QByteArray got;
    bool read = false;
    qint64 lasted = 0;
    const retry::Verdict v = retry::until_done(QTest::currentDataTag(), [&](int) {
        retry::Try t;
        if (link)
            link->close();
        link.reset();
        line = std::make_unique<RawLine>();
        if (!line->start() || !(link = facility.open(line->device(), boxlink::link_timeout))) {
            t.crashed = true;
            t.failure = QStringLiteral("no line");
            return t;
        }
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> sent_at(std::size_t(pieces.size()), -1); // when each piece left, on the read's clock
        std::atomic<bool> all_sent{true};
        std::thread box([&] {
            for (int i = 0; i < pieces.size(); ++i) {
                std::this_thread::sleep_until(std::chrono::steady_clock::now()
                                              + milliseconds(pieces.at(i).at - clock.elapsed()));
                all_sent = all_sent && line->send(pieces.at(i).bytes);
                sent_at[std::size_t(i)] = clock.elapsed();
            }
        });
        read = link->read_frame(boxlink::max_reply, framed_wait, &got);
        lasted = clock.elapsed();
        box.join();
        sent = all_sent;
        const qint64 early_by = framed_wait.count() - 100;
        t.done = !(ends_at < framed_wait.count()) || lasted < early_by;
        t.failure = QStringLiteral("the read lasted %1 ms").arg(lasted);
        for (int i = 0; i < pieces.size(); ++i) {
            if (pieces.at(i).at <= ends_at && sent_at[std::size_t(i)] >= early_by)
                t.evidence << QStringLiteral("piece %1, due at %2 ms, left at %3 ms")
                                  .arg(i).arg(pieces.at(i).at).arg(sent_at[std::size_t(i)]);
        }
        return t;
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    {
        QVERIFY(sent);
        QVERIFY(read);
        QCOMPARE(got.toHex(' '), reply.toHex(' '));
        if (ends_at < framed_wait.count())
            QVERIFY2(lasted < framed_wait.count() - 100, qPrintable(QString::number(lasted))); // ended early
        else
            QVERIFY(lasted >= framed_wait.count() - 2);

        QByteArray next;
        QVERIFY(link->read_frame(boxlink::max_reply, milliseconds(100), &next));
        QCOMPARE(next.toHex(' '), left.toHex(' '));
        link->close();
    }
}

// The virtual line the worker's tests run on: the same bytes, and the exact time.
void TestFastMode::framed_read_virtual()
{
    QFETCH(Pieces, pieces);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, left);
    QFETCH(int, ends_at);

    VirtualFacility facility;
    facility.add_port(QStringLiteral("ttyV"), [&](const QByteArray&) {
        boxsim::Output out;
        for (const Piece& p : pieces)
            out.replies.push_back({milliseconds(p.at), p.bytes});
        return out;
    });
    std::unique_ptr<SerialLink> link = facility.open(QStringLiteral("ttyV"), boxlink::link_timeout);
    QVERIFY(link);
    QVERIFY(link->write(hex("00")));
    const VirtualFacility::us start = facility.now();
    QByteArray got;
    QVERIFY(link->read_frame(boxlink::max_reply, framed_wait, &got));
    QCOMPARE(got.toHex(' '), reply.toHex(' '));
    QCOMPARE(facility.now() - start, VirtualFacility::us(milliseconds(ends_at)));
    QByteArray next;
    QVERIFY(link->read_frame(boxlink::max_reply, milliseconds(100), &next));
    QCOMPARE(next.toHex(' '), left.toHex(' '));
}

void TestFastMode::stale_input_is_dropped_before_a_request_data()
{
    QTest::addColumn<QByteArray>("before");   // what the box sends for the read before; empty: no read
    QTest::addColumn<bool>("framed");         // that read is a framed read, else a plain one
    QTest::addColumn<QByteArray>("taken");    // what that read returns

    const QByteArray reply = hex("a52103010000" "25");
    QTest::newRow("freshly opened") << QByteArray() << true << QByteArray();
    QTest::newRow("after a framed read that ran out") << hex("a521") << true << hex("a521");
    QTest::newRow("after a frame with bytes behind it") << reply + hex("a5") << true << reply;
    QTest::newRow("after a plain read") << reply << false << reply;
}

// A late reply that has arrived before the next request never answers it,
// whatever the read before it left: the driver is asked to drop its input
// unless that read ended on a whole frame with nothing behind it.
void TestFastMode::stale_input_is_dropped_before_a_request()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, framed);
    QFETCH(QByteArray, taken);

    RawLine line;
    QVERIFY(line.start());
    SystemSerialFacility facility;
    std::unique_ptr<SerialLink> link = facility.open(line.device(), boxlink::link_timeout);
    QVERIFY(link);
    if (!before.isEmpty()) {
        QVERIFY(line.send(before));
        QByteArray got;
        if (framed)
            QVERIFY(link->read_frame(boxlink::max_reply, milliseconds(100), &got));
        else
            QVERIFY(link->read(int(before.size()), &got));
        QCOMPARE(got.toHex(' '), taken.toHex(' '));
    }
    // The late reply: the rest of a frame the read ran out on, or a whole one.
    QVERIFY(line.send(hex("a52103010000" "25")));
    QTest::qWait(50);
    QVERIFY(link->discard_input());
    QByteArray got;
    QVERIFY(link->read_frame(boxlink::max_reply, milliseconds(100), &got));
    QCOMPARE(got, QByteArray());
    link->close();
}

void TestFastMode::same_outcome_as_protocol_timing_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("erase_ms");
    QTest::addColumn<int>("vanish_after_blocks");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("failed_step");

    QTest::newRow("none") << QStringList{} << 0 << 0 << 100 << QString();
    QTest::newRow("slow erase") << QStringList{} << 1700 << 0 << 100 << QString();
    QTest::newRow("erase never answered") << QStringList{"erase:silent"} << 0 << 0 << 0 << "erase";
    QTest::newRow("late writes") << QStringList{"write:late=40ms"} << 0 << 0 << 100 << QString();
    QTest::newRow("info too late") << QStringList{"info:late=300ms"} << 0 << 0 << 0 << "info";
    QTest::newRow("split replies") << QStringList{"write:split=4/20ms", "check:split=2/30ms"} << 0 << 0
                                   << 100 << QString();
    QTest::newRow("corrupt block reply once") << QStringList{"write:corrupt=6@block=9@times=1"} << 0 << 0
                                              << 100 << QString();
    QTest::newRow("corrupt check replies") << QStringList{"check:corrupt=5"} << 0 << 0 << 0 << "check";
    QTest::newRow("refused erase") << QStringList{"erase:refuse"} << 0 << 0 << 0 << "erase";
    QTest::newRow("refused block") << QStringList{"write:refuse@block=200"} << 0 << 0 << 0 << "write";
    QTest::newRow("silent block") << QStringList{"write:silent@block=7"} << 0 << 0 << 0 << "check";
    QTest::newRow("silent restart") << QStringList{"ok:silent"} << 0 << 0 << 0 << "ok";
    QTest::newRow("vanishes while writing") << QStringList{} << 0 << 40 << 0 << "check";
    QTest::newRow("vanishes at the erase") << QStringList{"erase:vanish"} << 0 << 0 << 0 << "erase";
}

void TestFastMode::same_outcome_as_protocol_timing()
{
    QFETCH(QStringList, faults);
    QFETCH(int, erase_ms);
    QFETCH(int, vanish_after_blocks);
    QFETCH(int, result);
    QFETCH(QString, failed_step);

    boxsim::Config config = testbox::config(faults);
    config.erase_time = milliseconds(erase_ms);
    config.vanish_after_blocks = vanish_after_blocks;
    const Outcome normal = update(config, false);
    const Outcome fast = update(config, true);
    QCOMPARE(normal.result(), result);
    QCOMPARE(normal.failed_step(), failed_step);
    QCOMPARE(fast.result(), result);
    QCOMPARE(fast.failed_step(), failed_step);
    QVERIFY(fast.took < normal.took);
}

// Without faults the box gets the same frames in the same order, and the
// events are the same.
void TestFastMode::fault_free_update_sends_the_same_frames()
{
    const Outcome normal = update({}, false);
    const Outcome fast = update({}, true);
    QCOMPARE(fast.events, normal.events);
    QVERIFY(fast.writes == normal.writes);
    const int blocks = builtin::prepared().data.size() / boxlink::block_size;
    QCOMPARE(int(fast.writes.size()), 1 + 1 + 1 + 1 + 1 + blocks + 1 + 1); // probe, boot entry, test, info, erase, blocks, check, ok
}

QTEST_GUILESS_MAIN(TestFastMode)
#include "tst_fastmode.moc"
