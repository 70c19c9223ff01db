// The worker end to end with real parts: QtSerialPort on a pseudo-terminal
// with the box emulator on the other side. Updates here use a small image:
// every frame and timing of the built-in image's update is checked in virtual
// time (tst_worker), and the window's flow test updates it in real time.
#include "boxcmd.h"
#include "builtinimage.h"
#include "firmwareimage.h"
#include "linerules.h"
#include "linkframe.h"
#include "qtserialfacility.h"
#include "smallimage.h"

#include <ptybox.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using std::chrono::milliseconds;
using Events = QList<QPair<QString, int>>;

namespace {

using builtin::image_path;

constexpr int small_blocks = 24;
constexpr int small_size = small_blocks * boxlink::block_size - 3;

Events run_worker(MySerial& worker, int timeout_ms)
{
    QSignalSpy spy(&worker, &MySerial::state_signal);
    worker.start();
    if (!worker.wait(timeout_ms))
        qFatal("worker did not finish in time");
    Events events;
    for (const QList<QVariant>& e : spy)
        events.append({e.at(0).toString(), e.at(1).toInt()});
    return events;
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
    void fast_update_sends_the_same_frames();
    void read_lasts_timeout_and_late_bytes_come_next();
    void line_vanishes_mid_write();
    void no_box_on_the_line();

private:
    QList<QByteArray> protocol_frames; // of complete_update, for the fast run to match
    Events protocol_events;
    // Writes the small image; `config` gets its identity.
    QString small_image(boxsim::Config* config);

    QTemporaryDir dir;
};

QString TestWorkerPty::small_image(boxsim::Config* config)
{
    const QByteArray image = smallimage::stored(small_size);
    config->identity = firmware::prepare_image(image).identity;
    const QString path = dir.filePath("small.bin");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestWorkerPty::complete_update()
{
    boxsim::Config config;
    const QString path = small_image(&config);
    boxsim::PtyBox box(config);
    QVERIFY2(box.start(), qPrintable(box.error()));
    auto facility = std::make_shared<ExtraPortsFacility>(QStringList{box.device()});
    auto worker = std::make_unique<MySerial>(path, facility);

    QElapsedTimer clock;
    clock.start();
    const Events events = run_worker(*worker, 120000);
    const qint64 wall = clock.elapsed();

    QCOMPARE(events.last(), qMakePair(QString("ans"), 100));
    QCOMPARE(events.size(), 5 + small_blocks + 3);
    const QByteArray prepared = firmware::prepare_image(smallimage::stored(small_size)).data;
    const QStringList false_success = linerules::false_success(box.state(), prepared);
    QVERIFY2(false_success.isEmpty(), qPrintable(false_success.join("; ")));
    // Floor: one 0.07 s read for test, info, erase, every block, check and ok, plus the 1 s pause.
    const int floor_ms = 1000 + 70 * (5 + small_blocks);
    qInfo("complete update over a pseudo-terminal: %lld ms (protocol floor %d ms)", wall, floor_ms);
    QVERIFY(wall >= floor_ms);

    // The port stays open until the worker is released, on this thread.
    worker.reset();
    protocol_frames = frames_of(box);
    protocol_events = events;
}

// Fast mode over the same real line: the box receives exactly the frames of
// a run at the protocol timing, in the same order, and the events match.
void TestWorkerPty::fast_update_sends_the_same_frames()
{
    if (protocol_frames.isEmpty())
        complete_update(); // run on its own: make the run to compare with first
    boxsim::Config config;
    const QString path = small_image(&config);
    boxsim::PtyBox box(config);
    QVERIFY2(box.start(), qPrintable(box.error()));
    auto facility = std::make_shared<ExtraPortsFacility>(QStringList{box.device()});
    auto worker = std::make_unique<MySerial>(path, facility);
    worker->set_fast(true);

    QElapsedTimer clock;
    clock.start();
    const Events events = run_worker(*worker, 120000);
    const qint64 wall = clock.elapsed();
    worker.reset();

    QCOMPARE(events, protocol_events);
    const QList<QByteArray> frames = frames_of(box);
    QCOMPARE(frames.size(), protocol_frames.size());
    for (int i = 0; i < frames.size(); ++i)
        QVERIFY2(frames.at(i) == protocol_frames.at(i), qPrintable(QStringLiteral("frame %1 differs").arg(i)));
    QVERIFY(box.check_confirmed() && box.started());
    // Only the 1 s pause before the identity check is never shortened.
    QVERIFY(wall >= 1000);
    qInfo("fast update over a pseudo-terminal: %lld ms", wall);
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

    QtSerialFacility facility;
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

void TestWorkerPty::line_vanishes_mid_write()
{
    boxsim::Config config;
    config.vanish_after_blocks = small_blocks / 2;
    const QString path = small_image(&config);
    boxsim::PtyBox box(config);
    QVERIFY2(box.start(), qPrintable(box.error()));
    auto facility = std::make_shared<ExtraPortsFacility>(QStringList{box.device()});
    auto worker = std::make_unique<MySerial>(path, facility);

    const Events events = run_worker(*worker, 60000);
    QCOMPARE(events.last(), qMakePair(QString("ans"), 0));
    QCOMPARE(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first == "ans"; }), 1L);
    QVERIFY(box.vanished());
    QVERIFY(!box.check_confirmed());
    worker.reset();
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
    MySerial worker(image_path, facility);
    QCOMPARE(run_worker(worker, 10000), (Events{{"found", 2}, {"ans", 0}}));
    QCOMPARE(box.count(boxlink::cmd_test), 1);
    QVERIFY(!box.booted());
}

QTEST_GUILESS_MAIN(TestWorkerPty)
#include "tst_worker_pty.moc"
