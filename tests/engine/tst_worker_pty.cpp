// The worker end to end with real parts: QtSerialPort on a pseudo-terminal
// with the box emulator on the other side. Updates here use a small image:
// every frame and timing of the built-in image's update is checked in virtual
// time (tst_worker), and the window's flow test updates it in real time.
#include "boxcmd.h"
#include "boxlink.h"
#include "builtin.h"
#include "firmwareimage.h"
#include "linerules.h"
#include "ptybox.h"
#include "rawpty.h"
#include "systemserialfacility.h"
#include "retry.h"
#include "testbox.h"
#include "testimage.h"
#include "testline.h"
#include "updateplan.h"
#include "workerrun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include <termios.h>

using std::chrono::milliseconds;
using Events = QList<QPair<QString, int>>;

namespace {

using builtin::image_path;

constexpr int small_blocks = 24;

// The same list with every run of equal neighbours made one: what stays the
// same when a late reply made the worker send a frame again.
template <typename List>
List without_repeats(const List& list)
{
    List out;
    for (const auto& item : list) {
        if (out.isEmpty() || !(out.last() == item))
            out.append(item);
    }
    return out;
}

// What the box took off the line: every frame's command and payload, in order.
QList<QByteArray> frames_of(const boxsim::PtyBox& box)
{
    QList<QByteArray> out;
    for (const boxsim::Frame& f : box.frames())
        out.append(QByteArray(1, char(f.command)) + f.payload + (f.good() ? "" : " (bad)"));
    return out;
}

} // namespace

class TestWorkerPty : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(background);
        QVERIFY(dir.isValid());
    }
    void complete_update();
    void read_lasts_timeout_and_late_bytes_come_next();
    void opens_the_line_as_the_box_wants_it();
    void line_vanishes_mid_write();
    void no_box_on_the_line();
    void stop_ends_a_pause_at_once();

private:
    struct PtyRun
    {
        Events events;
        QList<QByteArray> frames; // as the box took them off the line
        QStringList false_success; // why a success would be false
        qint64 wall_ms = 0;
        retry::Try judged;
    };
    // One update of the small image over a pseudo-terminal.
    PtyRun update_on_pty(bool fast);
    // Writes the small image, which a box as the emulator makes takes.
    QString small_image();

    QTemporaryDir dir;
};

QString TestWorkerPty::small_image()
{
    return testimage::write_file(dir.filePath("small.bin"), testbox::image(small_blocks));
}

TestWorkerPty::PtyRun TestWorkerPty::update_on_pty(bool fast)
{
    boxsim::Config config;
    const QString path = small_image();
    boxsim::PtyBox box(config);
    PtyRun run;
    if (!box.start())
        qFatal("%s", qPrintable(box.error()));
    const auto line = testline::recording({box.device()});
    WorkerRun worker_run(path, line);
    worker_run.worker().set_fast(fast);

    QElapsedTimer clock;
    clock.start();
    const bool ended = worker_run.go(std::chrono::milliseconds(120000));
    run.wall_ms = clock.elapsed();
    run.events = worker_run.events();
    // Judging the run releases the worker: its port closes.
    run.judged = retry::of_worker(worker_run, ended, worker_run.result() == updateplan::success_value, {&box},
                                   line->record());
    run.frames = frames_of(box);
    const QByteArray prepared = firmware::prepare_image(testbox::image(small_blocks)).data;
    run.false_success = linerules::false_success(box.state(), prepared);
    return run;
}

// At the protocol timing, then in fast mode over the same real line: the box
// receives the same frames in the same order, and the events match, but for
// frames sent again where a busy machine made a reply late.
void TestWorkerPty::complete_update()
{
    PtyRun protocol;
    const retry::Verdict at_protocol = retry::until_done("at the protocol timing", [&](int) {
        protocol = update_on_pty(false);
        return protocol.judged;
    });
    QVERIFY2(at_protocol.passed, qPrintable(at_protocol.why));
    QCOMPARE(protocol.events.last(), qMakePair(QString("ans"), 100));
    QVERIFY(protocol.events.size() >= 5 + small_blocks + 3);
    QVERIFY2(protocol.false_success.isEmpty(), qPrintable(protocol.false_success.join("; ")));
    // Floor: one 0.07 s read for test, info, erase, every block, check and ok, plus the 1 s pause.
    const int floor_ms = 1000 + 70 * (5 + small_blocks);
    qInfo("complete update over a pseudo-terminal: %lld ms (protocol floor %d ms)", protocol.wall_ms, floor_ms);
    QVERIFY(protocol.wall_ms >= floor_ms);

    PtyRun fast;
    const retry::Verdict in_fast_mode = retry::until_done("in fast mode", [&](int) {
        fast = update_on_pty(true);
        return fast.judged;
    });
    QVERIFY2(in_fast_mode.passed, qPrintable(in_fast_mode.why));
    QCOMPARE(fast.events.last(), qMakePair(QString("ans"), 100));
    QCOMPARE(without_repeats(fast.events), without_repeats(protocol.events));
    const QList<QByteArray> fast_frames = without_repeats(fast.frames);
    const QList<QByteArray> protocol_frames = without_repeats(protocol.frames);
    QCOMPARE(fast_frames.size(), protocol_frames.size());
    for (int i = 0; i < fast_frames.size(); ++i)
        QVERIFY2(fast_frames.at(i) == protocol_frames.at(i), qPrintable(QStringLiteral("frame %1 differs").arg(i)));
    QVERIFY2(fast.false_success.isEmpty(), qPrintable(fast.false_success.join("; ")));
    // Only the 1 s pause before the identity check is never shortened.
    qInfo("fast update over a pseudo-terminal: %lld ms", fast.wall_ms);
    QVERIFY(fast.wall_ms >= 1000);
}

void TestWorkerPty::read_lasts_timeout_and_late_bytes_come_next()
{
    boxsim::Config config;
    boxsim::Fault late;
    late.command = boxlink::cmd_test;
    late.kind = boxsim::Fault::Kind::Late;
    late.delay = milliseconds(200);
    config.faults.push_back(late);
    boxsim::PtyBox box(config);
    QVERIFY2(box.start(), qPrintable(box.error()));

    SystemSerialFacility facility;
    std::unique_ptr<SerialLink> link = facility.open(box.device(), boxlink::link_timeout);
    QVERIFY(link);
    QVERIFY(link->write(boxlink::probe_frame()));
    QElapsedTimer clock;
    clock.start();
    QByteArray first;
    QVERIFY(link->read(boxlink::max_reply, &first));
    QVERIFY(first.isEmpty());
    QVERIFY(clock.elapsed() >= 70 - 2); // the whole time-out, counted from the read's start

    QByteArray second;
    // The reply comes 0.2 s after the probe: it opens a later read, whole.
    for (int read = 0; read < 10 && second.isEmpty(); ++read)
        QVERIFY(link->read(boxlink::max_reply, &second));
    QCOMPARE(second.toHex(' '), QByteArray("a5 21 03 01 00 00 25"));

    // A read asking for fewer bytes than are queued leaves the rest for the next read.
    QVERIFY(link->write(boxlink::probe_frame()));
    QVERIFY(box.wait_for_frames(2, milliseconds(2000)));
    QTest::qWait(200);
    QByteArray part, rest;
    QVERIFY(link->read(3, &part));
    QVERIFY(link->read(boxlink::max_reply, &rest));
    QCOMPARE((part + rest).toHex(' '), QByteArray("a5 21 03 01 00 00 25"));
    link->close();
}

// A line left at other settings (another program's, a terminal's) is opened
// at 38400 baud, one stop bit, no flow control. (A pseudo-terminal always
// keeps 8 data bits and no parity, so those two cannot be seen here.)
void TestWorkerPty::opens_the_line_as_the_box_wants_it()
{
    boxsim::RawPty pty;
    QVERIFY2(pty.open(), qPrintable(pty.error()));
    termios tio{};
    QCOMPARE(tcgetattr(pty.slave(), &tio), 0);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag |= CSTOPB | CRTSCTS;
    tio.c_iflag |= IXON | IXOFF;
    QCOMPARE(tcsetattr(pty.slave(), TCSANOW, &tio), 0);

    SystemSerialFacility facility;
    std::unique_ptr<SerialLink> link = facility.open(pty.device(), boxlink::link_timeout);
    QVERIFY(link);
    termios opened{};
    QCOMPARE(tcgetattr(pty.slave(), &opened), 0);
    link->close();
    QCOMPARE(cfgetispeed(&opened), speed_t(B38400));
    QCOMPARE(cfgetospeed(&opened), speed_t(B38400));
    QCOMPARE(opened.c_cflag & (CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(opened.c_iflag & (IXON | IXOFF), tcflag_t(0));
    QCOMPARE(opened.c_cflag & CSIZE, tcflag_t(CS8));
}

void TestWorkerPty::line_vanishes_mid_write()
{
    boxsim::Config config;
    config.vanish_after_blocks = small_blocks / 2;
    const QString path = small_image();
    // A run that a late line ended before the write step never reached the
    // vanishing: it is tried again on the box's evidence.
    const retry::Verdict v = retry::until_done("a box vanishing", [&](int) {
        boxsim::PtyBox box(config);
        if (!box.start())
            qFatal("%s", qPrintable(box.error()));
        const auto line = testline::recording({box.device()});
        WorkerRun run(path, line);
        const bool ended = run.go(std::chrono::milliseconds(60000));
        retry::Try t = retry::of_worker(run, ended, box.vanished(), {&box}, line->record());
        // Every try, dropped or not, fails and leaves the box unconfirmed.
        if (run.result() != updateplan::failure_value || box.check_confirmed())
            t.broken << QStringLiteral("ended with %1, the check %2").arg(run.result()).arg(box.check_confirmed() ? "confirmed" : "not confirmed");
        return t;
    });
    QVERIFY2(v.passed, qPrintable(v.why));
}

void TestWorkerPty::no_box_on_the_line()
{
    // A line that never answers: discovery probes it for 0.1 s and gives up.
    boxsim::Config config;
    boxsim::Fault silent;
    silent.command = boxlink::cmd_test;
    silent.kind = boxsim::Fault::Kind::Silent;
    config.faults.push_back(silent);
    boxsim::PtyBox box(config);
    QVERIFY2(box.start(), qPrintable(box.error()));
    auto facility = std::make_shared<ExtraPortsFacility>(QStringList{box.device()});
    WorkerRun run(image_path, facility);
    const QStringList broken = run.to_end(std::chrono::milliseconds(10000));
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join("; ")));
    QCOMPARE(run.events(), (Events{{"found", 2}, {"ans", 0}}));
    // The box's thread takes the probe off the line in its own time.
    QVERIFY(box.wait_for_frames(1, std::chrono::milliseconds(10000)));
    QCOMPARE(box.count(boxlink::cmd_test), 1);
    QVERIFY(!box.booted());
}

// A stop asked from another thread during the identity pause ends it at
// once: the worker sleeps its pauses in one piece, and the stop wakes it.
// Here the pause lasts a minute; a stop that did not wake it would keep the
// worker there that long.
void TestWorkerPty::stop_ends_a_pause_at_once()
{
    constexpr int stretch = 60;
    constexpr qint64 well_before_ms = 30000; // half the stretched pause
    const QString path = small_image();
    const retry::Verdict v = retry::until_done("a stop in the identity pause", [&](int) {
        boxsim::PtyBox box{boxsim::Config()};
        if (!box.start())
            qFatal("%s", qPrintable(box.error()));
        const auto line = testline::recording({box.device()}, stretch);
        WorkerRun run(path, line);
        // ("info", 6) comes just before the pause; it is seen on the worker's thread.
        std::atomic<bool> pausing{false};
        QObject::connect(&run.worker(), &MySerial::state_signal, &run.worker(), [&pausing](const QString& name, int) {
            if (name == updateplan::event_name(updateplan::Step::info))
                pausing = true;
        }, Qt::DirectConnection);
        QElapsedTimer asked;
        const bool ended = run.go(std::chrono::milliseconds(120000), [&] {
            if (pausing && !asked.isValid()) {
                run.worker().requestInterruption();
                asked.start();
            }
        });
        const qint64 stop_ms = asked.isValid() ? asked.elapsed() : -1;
        const bool stopped_in_pause = asked.isValid() && run.failed_step() == updateplan::event_name(updateplan::Step::info);
        retry::Try t = retry::of_worker(run, ended, stopped_in_pause, {&box}, line->record());
        if (stopped_in_pause && stop_ms >= well_before_ms)
            t.broken << QStringLiteral("the worker ended %1 ms after the stop request").arg(stop_ms);
        if (asked.isValid() && box.count(boxlink::cmd_info) != 0)
            t.broken << QStringLiteral("an identity request went out after the stop");
        return t;
    });
    QVERIFY2(v.passed, qPrintable(v.why));
}

QTEST_GUILESS_MAIN(TestWorkerPty)
#include "tst_worker_pty.moc"
