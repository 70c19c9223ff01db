#include "ptybox.h"

#include "fault.h"
#include "boxlink.h"
#include "ptyclient.h"
#include "testbox.h"

#include <QElapsedTimer>
#include <QTest>

#include <termios.h>

using namespace boxsim;
using namespace std::chrono_literals;

namespace {

constexpr milliseconds patience{5000}; // far beyond any delay under test: only a hang runs into it

const QByteArray test_reply = QByteArray::fromHex("A5 21 03 01 00 00 25");

// A box with one fault rule; a rule that does not parse ends the test.
Config with_fault(const char* rule)
{
    return testbox::config({QLatin1String(rule)});
}

} // namespace

class TestPtyBox : public QObject
{
    Q_OBJECT

private slots:
    void answers_the_probe_and_enters_the_boot_loader();
    void keeps_the_line_raw_between_opens();
    void late_reply_waits_for_its_delay();
    void vanish_ends_the_line();
    void stop_does_not_wait_for_pending_replies();
};

void TestPtyBox::answers_the_probe_and_enters_the_boot_loader()
{
    PtyBox box;
    QVERIFY2(box.start(), qPrintable(box.error()));
    QVERIFY(box.device().startsWith(QLatin1String("/dev/pts/")));

    PtyClient host(box.device());
    QVERIFY(host.is_open());
    QVERIFY(host.send(boxlink::probe_frame()));
    QCOMPARE(host.read(boxlink::probe_answer_size, patience), test_reply);
    QVERIFY(host.send(boxlink::boot_entry_frame()));
    QVERIFY(box.wait_for_frames(2, patience));
    QVERIFY(box.booted());
    QCOMPARE(box.count(boxlink::cmd_test), 1);
    QVERIFY(!box.vanished());
}

void TestPtyBox::keeps_the_line_raw_between_opens()
{
    PtyBox box;
    QVERIFY(box.start());
    {
        PtyClient first(box.device());
        QVERIFY(first.is_open());
    }
    PtyClient host(box.device());
    QVERIFY(host.is_open());
    termios tio{};
    QCOMPARE(tcgetattr(host.handle(), &tio), 0);
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));

    // A frame split across writes, with no line end, still reaches the box.
    const QByteArray probe = boxlink::probe_frame();
    QVERIFY(host.send(probe.left(2)));
    QVERIFY(host.read(1, 100ms).isEmpty()); // half a frame gets no answer
    QVERIFY(host.send(probe.mid(2)));
    QCOMPARE(host.read(boxlink::probe_answer_size, patience), test_reply);
    QCOMPARE(box.frames().size(), std::size_t(1));
}

void TestPtyBox::late_reply_waits_for_its_delay()
{
    PtyBox box(with_fault("test:late=400ms"));
    QVERIFY(box.start());
    PtyClient host(box.device());
    QVERIFY(host.send(boxlink::probe_frame()));
    QVERIFY(box.wait_for_frames(1, patience));
    // Nothing can come early; after the delay the whole reply comes.
    QVERIFY(host.read(1, 150ms).isEmpty());
    QCOMPARE(host.read(boxlink::probe_answer_size, patience), test_reply);
}

void TestPtyBox::vanish_ends_the_line()
{
    PtyBox box(with_fault("test:vanish"));
    QVERIFY(box.start());
    PtyClient host(box.device());
    QVERIFY(host.send(boxlink::probe_frame()));
    QCOMPARE(host.read(boxlink::probe_answer_size, patience), test_reply);
    QVERIFY(box.wait_for_frames(2, patience)); // returns at once: the box has gone
    QVERIFY(box.vanished());

    QVERIFY(host.read(1, patience).isEmpty());
    QVERIFY(host.ended());
    QVERIFY(!host.send(boxlink::probe_frame()));
}

void TestPtyBox::stop_does_not_wait_for_pending_replies()
{
    PtyBox box(with_fault("test:late=60s"));
    QVERIFY(box.start());
    PtyClient host(box.device());
    QVERIFY(host.send(boxlink::probe_frame()));
    QVERIFY(box.wait_for_frames(1, patience));

    QElapsedTimer clock;
    clock.start();
    box.stop();
    QVERIFY(clock.elapsed() < patience.count());
    box.stop(); // again: nothing left to do
    QVERIFY(host.read(1, patience).isEmpty());
    QVERIFY(host.ended());
    QCOMPARE(box.frames().size(), std::size_t(1)); // the log outlives the line
}

QTEST_GUILESS_MAIN(TestPtyBox)
#include "tst_ptybox.moc"
