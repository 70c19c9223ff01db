// The worker over a real line that misbehaves: QtSerialPort on pseudo-
// terminals, with the box emulator, another program holding a port, or a
// device that floods bytes. Each run must end as the protocol says, within
// its time-outs (the waits below are hang guards, not timings), with exactly
// one final event and no port left open.
#include "boxcmd.h"
#include "boxlink.h"
#include "eventrules.h"
#include "firmwareimage.h"
#include "ptybox.h"
#include "systemserialfacility.h"
#include "rawpty.h"
#include "retry.h"
#include "sanitizerexit.h"
#include "testbox.h"
#include "testimage.h"
#include "testline.h"
#include "updateplan.h"
#include "workerrun.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using std::chrono::milliseconds;
using eventrules::Events;

namespace {

constexpr milliseconds hang_guard{60000};
constexpr milliseconds poll_step{5};

// The run ended before the step it should end in, or failed where it should
// have succeeded: what a late line does to a fault-free box.
bool ended_early(const eventrules::Events& events, int result, const QString& last_step)
{
    if (result == updateplan::success_value)
        return eventrules::result(events) != result;
    updateplan::Step reached = updateplan::Step::found;
    updateplan::Step expected = updateplan::Step::found;
    return !updateplan::step_of(eventrules::last_step(events), &reached)
        || !updateplan::step_of(last_step, &expected) || reached < expected;
}

// A device that writes `pattern` over and over, as fast as the line takes it.
class Flooder
{
public:
    explicit Flooder(QByteArray pattern) : pattern_(std::move(pattern)) {}
    ~Flooder() { stop(); }

    bool start()
    {
        if (!pty_.open() || fcntl(pty_.master(), F_SETFL, O_NONBLOCK) != 0)
            return false;
        thread_ = std::thread([this] { flood(); });
        return true;
    }
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        pty_.close();
    }
    QString device() const { return pty_.device(); }

private:
    void flood()
    {
        const QByteArray bytes = pattern_.repeated(64);
        int at = 0;
        while (!stopping_) {
            pollfd out{pty_.master(), POLLOUT, 0};
            if (::poll(&out, 1, int(poll_step.count())) <= 0)
                continue;
            const ssize_t n = ::write(pty_.master(), bytes.constData() + at, size_t(bytes.size() - at));
            if (n > 0)
                at = (at + int(n)) % bytes.size();
            // Reading what the host sends keeps its writes from blocking.
            char drain[256];
            while (::read(pty_.master(), drain, sizeof drain) > 0) {
            }
        }
    }

    QByteArray pattern_;
    boxsim::RawPty pty_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The system's serial-port facility, listing given ports, whose `gated_open`-th
// open of `gated` waits until the test has let it go (and let another program
// take the port in the meantime).
class GatedFacility : public ExtraPortsFacility
{
public:
    GatedFacility(QStringList ports, QString gated, int gated_open)
        : ExtraPortsFacility(std::move(ports)), gated_(std::move(gated)), gated_open_(gated_open)
    {
    }

    std::unique_ptr<SerialLink> open(const QString& name, milliseconds read_timeout) override
    {
        if (name == gated_ && ++opens_ == gated_open_) {
            std::unique_lock<std::mutex> guard(lock_);
            waiting_ = true;
            changed_.notify_all();
            changed_.wait_for(guard, hang_guard, [this] { return released_; });
        }
        return ExtraPortsFacility::open(name, read_timeout);
    }
    bool waiting() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return waiting_ && !released_;
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    QString gated_;
    int gated_open_;
    int opens_ = 0; // worker thread only
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool released_ = false;
};

// Another program holding a port: the portholder helper.
class Holder
{
public:
    ~Holder() { let_go(); }
    bool take(const QString& device)
    {
        process_.setProgram(QStringLiteral(KEST_PORTHOLDER_PATH));
        process_.setArguments({device});
        process_.start();
        if (!process_.waitForStarted(int(hang_guard.count())))
            return false;
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(int(hang_guard.count())))
                return false;
        }
        return process_.readLine().trimmed() == "held";
    }
    void let_go()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(int(hang_guard.count())))
            process_.kill();
        process_.waitForFinished();
        sanitizerexit::reported(process_);
    }

private:
    QProcess process_;
};

} // namespace

class TestRealLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void line_closed_data();
    void line_closed();
    void port_held_data();
    void port_held();
    void flooded_data();
    void flooded();

private:
    // Writes an image of `blocks` blocks, which a box as the emulator makes takes.
    QString image_for(int blocks);
    QTemporaryDir dir;
};

void TestRealLine::initTestCase()
{
    QVERIFY(dir.isValid());
}

QString TestRealLine::image_for(int blocks)
{
    // Small, so that an update takes about a second; a box as the emulator makes it takes it.
    return testimage::write_file(dir.filePath(QStringLiteral("image%1.bin").arg(blocks)), testbox::image(blocks));
}

void TestRealLine::line_closed_data()
{
    QTest::addColumn<quint8>("command");  // the box's side closes once it has taken
    QTest::addColumn<int>("frames");      // this many frames of this command
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QString>("last_step");

    // Erasing: every attempt fails on the dead line, so the erase step fails.
    QTest::newRow("mid-erase") << boxlink::cmd_erase << 1 << 2 << "erase";
    // Writing: the blocks left are passed over; the check step then fails.
    QTest::newRow("mid-write") << boxlink::cmd_write << 3 << 8 << "check";
}

void TestRealLine::line_closed()
{
    QFETCH(quint8, command);
    QFETCH(int, frames);
    QFETCH(int, blocks);
    QFETCH(QString, last_step);

    boxsim::Config config;
    config.erase_time = milliseconds(command == boxlink::cmd_erase ? 3000 : 0); // still erasing when the line goes
    const QString image = image_for(blocks);
    // A run that a late line ended before the line was closed is tried again
    // on the box's evidence.
    Events events;
    bool closed = false;
    const retry::Verdict v = retry::until_done(QTest::currentDataTag(), [&](int) {
        boxsim::PtyBox box(config);
        if (!box.start())
            qFatal("%s", qPrintable(box.error()));
        const auto line = testline::recording({box.device()});
        WorkerRun worker_run(image, line);
        closed = false;
        const bool ended = worker_run.go(hang_guard, [&] {
            if (!closed && box.count(command) >= frames) {
                box.stop();
                closed = true;
            }
        });
        events = worker_run.events();
        retry::Try t = retry::of_worker(worker_run, ended, closed, {&box}, line->record());
        // Every try, dropped or not, fails and leaves the box unconfirmed.
        if (eventrules::result(events) != updateplan::failure_value || box.check_confirmed())
            t.broken << QStringLiteral("ended with %1, the check %2")
                            .arg(eventrules::result(events))
                            .arg(box.check_confirmed() ? "confirmed" : "not confirmed");
        return t;
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    QVERIFY(closed);
    QCOMPARE(eventrules::last_step(events), last_step);
}

void TestRealLine::port_held_data()
{
    QTest::addColumn<bool>("at_boot"); // held between discovery and the boot step
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("last_step");

    QTest::newRow("during discovery: passed over") << false << 100 << "ok";
    QTest::newRow("at the boot step: the step fails") << true << 0 << "boot";
}

void TestRealLine::port_held()
{
    QFETCH(bool, at_boot);
    QFETCH(int, result);
    QFETCH(QString, last_step);

    boxsim::Config config;
    const QString image = image_for(1);
    // A run that a late line ended before the step under test is tried again
    // on the boxes' evidence.
    std::unique_ptr<boxsim::PtyBox> first, second;
    std::unique_ptr<Holder> holder;
    Events events;
    bool taken = false;
    const retry::Verdict v = retry::until_done(QTest::currentDataTag(), [&](int) {
        holder.reset();
        first = std::make_unique<boxsim::PtyBox>(config);
        second = std::make_unique<boxsim::PtyBox>(config);
        if (!first->start() || !second->start())
            qFatal("no pseudo-terminal");
        // The first port's second open is the boot step's, after discovery found the box there.
        auto facility = std::make_shared<GatedFacility>(QStringList{first->device(), second->device()},
                                                        first->device(), at_boot ? 2 : 0);
        const auto line = std::make_shared<testline::RecordingFacility>(facility);
        WorkerRun worker_run(image, line);
        holder = std::make_unique<Holder>();
        retry::Try t;
        if (!at_boot && !holder->take(first->device())) {
            t.crashed = true;
            t.failure = QStringLiteral("the port could not be held");
            return t;
        }
        taken = false;
        const bool ended = worker_run.go(hang_guard, [&] {
            if (at_boot && !taken && facility->waiting()) {
                taken = holder->take(first->device());
                facility->release();
            }
        });
        events = worker_run.events();
        return retry::of_worker(worker_run, ended, !ended_early(events, result, last_step),
                                {first.get(), second.get()}, line->record());
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    {
        QCOMPARE(eventrules::result(events), result);
        QCOMPARE(eventrules::last_step(events), last_step);
        if (at_boot) {
            QVERIFY(taken);
            QVERIFY(first->booted());                       // discovery found it ...
            QCOMPARE(first->count(boxlink::cmd_test), 1);  // ... but the boot step never reached it
            QCOMPARE(second->count(boxlink::cmd_test), 0);
        } else {
            QCOMPARE(first->count(boxlink::cmd_test), 0);  // never probed
            QVERIFY(second->check_confirmed());
            QVERIFY(second->started());
            QVERIFY(testline::port_free(second->device()));
        }
        holder->let_go();
        QVERIFY(testline::port_free(first->device()));
    }
}

void TestRealLine::flooded_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("looks_like_box"); // its bytes begin A5 21, as the probe's answer must

    QTest::newRow("noise") << QByteArray(1, char(0x55)) << false;
    QTest::newRow("start bytes only") << QByteArray(1, char(0xA5)) << false;
    QTest::newRow("the test command's reply, over and over") << QByteArray::fromHex("a52103010000 25") << true;
}

void TestRealLine::flooded()
{
    QFETCH(QByteArray, pattern);
    QFETCH(bool, looks_like_box);

    boxsim::Config config;
    const QString image = image_for(1);
    Flooder device(pattern);
    QVERIFY(device.start());
    auto facility = std::make_shared<ExtraPortsFacility>(QStringList{device.device()});
    WorkerRun worker_run(image, facility);
    const QStringList broken = worker_run.to_end(hang_guard);
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join("; ")));
    const Events events = worker_run.events();

    QCOMPARE(eventrules::result(events), 0);
    // A flood that answers the probe with A5 21 is taken for the box, and fails later.
    QCOMPARE(eventrules::last_step(events) != "found", looks_like_box);
    QVERIFY(testline::port_free(device.device()));
}

QTEST_GUILESS_MAIN(TestRealLine)
#include "tst_realline.moc"
