// The port watch and a watching station in virtual time: a clock the test
// advances and a hub of its own, whose ports it plugs and pulls at exact
// moments, so that what the station makes of a box after its restart (back,
// back under another name at its USB location, back or another box, stayed,
// a new box) is checked to the millisecond whatever the machine's load. The
// boxes are emulated behind the virtual-time serial facility; what they were
// sent comes from their own records. Also: what the watch says it watches,
// and the USB location read from a sysfs tree.
#include "boxlink.h"
#include "image.h"
#include "metrics.h"
#include "portnotices.h"
#include "ports.h"
#include "progress.h"
#include "station.h"
#include "testbox.h"
#include "testimage.h"
#include "usblocation.h"
#include "virtualclock.h"
#include "virtualfacility.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int blocks = 4;
constexpr int update_patience_ms = 30000; // real time: an update in virtual time takes a few ms

// Notices the test gives when it says, through the same seam as the system's.
class HubNotices : public PortNotices
{
public:
    void notice() { emit changed(); }
    void stop(const QString& why) { emit failed(why); }
    void pause_for(const QString& why) { pause(why); }
    void resume_with(const QString& how) { resume(how); }
};

// The test's own ports: what is plugged into each, with the serial number and
// USB location the system would report for it; with `sends_notices`, the
// notices the test gives. It counts how often it was read.
class Hub : public PortList
{
public:
    struct Socket
    {
        QString serial;
        QString location;
        std::shared_ptr<boxsim::BoxEmulator> box;
    };

    QVector<PresentPort> present() const override
    {
        QVector<PresentPort> now;
        for (auto it = plugged.cbegin(); it != plugged.cend(); ++it)
            now.append(PresentPort{it.key(), it->serial, it->location});
        return now;
    }
    Census census() const override
    {
        ++reads;
        return Census{present(), wanted};
    }
    QString watched() const override { return QStringLiteral("the hub's ports"); }
    std::unique_ptr<PortNotices> notices(const std::shared_ptr<WatchClock>& clock, QString* why) const override
    {
        if (!sends_notices)
            return PortList::notices(clock, why);
        auto made = std::make_unique<HubNotices>();
        if (!paused_at_start.isEmpty())
            made->pause_for(paused_at_start);
        given = made.get();
        return made;
    }

    std::shared_ptr<boxsim::BoxEmulator> box_at(const QString& port) const { return plugged.value(port).box; }

    QMap<QString, Socket> plugged;
    QVector<WantedPort> wanted;
    bool sends_notices = false;
    QString paused_at_start; // the notices are made paused, for this
    mutable QPointer<HubNotices> given; // the watch's notices, while it has them
    mutable int reads = 0;
};

// A watch on a hub of its own in virtual time, and what it announced, each
// with the virtual time it was said.
struct WatchedHub
{
    explicit WatchedHub(bool notices)
    {
        hub->sends_notices = notices;
        QObject::connect(&watch, &PortWatch::appeared, &context, [this](const PresentPort& p, qint64 settled) {
            appeared << QStringLiteral("%1 at %2 after %3").arg(p.name).arg(clock->now_ms()).arg(settled);
        });
        QObject::connect(&watch, &PortWatch::gone, &context,
                         [this](const QString& port) { gone << QStringLiteral("%1 at %2").arg(port).arg(clock->now_ms()); });
        QObject::connect(&watch, &PortWatch::said, &context, [this](const QString& text) { said << text; });
    }

    std::shared_ptr<Hub> hub = std::make_shared<Hub>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    QObject context;
    PortWatch watch{hub, clock};
    QStringList appeared; // "PORT at T after S"
    QStringList gone;     // "PORT at T"
    QStringList said;
};

const QString polling_line = QStringLiteral("looking at the ports every 0.5 s: its port list sends no notices");
const QString watching_line = QStringLiteral("watching the hub's ports; no port present now");
const QString stopped_line = QStringLiteral("looking at the ports every 0.5 s: the udev daemon stopped");
const QString back_line =
    QStringLiteral("looking at the ports when the system tells of a change: the udev daemon is back");

// What a watch is told, at exact times: "+PORT" plugged in, "-PORT" pulled,
// each with a USB device's three notices; "pause:WHY" and "resume:HOW" the
// notices stopping and coming again.
using Steps = QList<QPair<int, QString>>;

void take(WatchedHub& w, const Steps& steps)
{
    for (const auto& [at, step] : steps) {
        w.clock->advance_to(at);
        if (step.startsWith("pause:")) {
            w.hub->given->pause_for(step.mid(6));
            continue;
        }
        if (step.startsWith("resume:")) {
            w.hub->given->resume_with(step.mid(7));
            continue;
        }
        if (step.startsWith('+'))
            w.hub->plugged.insert(step.mid(1), Hub::Socket{});
        else
            w.hub->plugged.remove(step.mid(1));
        for (int n = 0; n < 3; ++n)
            w.hub->given->notice();
    }
}

std::shared_ptr<boxsim::BoxEmulator> new_box()
{
    return std::make_shared<boxsim::BoxEmulator>(testbox::config());
}

// Shows a box's lines as kest-flash does in a pipe, and counts the updates
// that began and ended.
class CountedProgress : public ProgressPresenter
{
public:
    CountedProgress(QTextStream& out, QTextStream& err, const QString& port, int& begun_, int& ends_)
        : shown(out, err, port)
        , begun(begun_)
        , ends(ends_)
    {
    }
    void show(const ProgressTracker& tracker) override
    {
        if (!showing)
            ++begun;
        showing = true;
        shown.show(tracker);
    }
    void end(int value, bool complete, const QString& outcome) override
    {
        shown.end(value, complete, outcome);
        ++ends;
    }
    void remark(const QString& result, qint64 ms, const QString& text) override { shown.remark(result, ms, text); }

private:
    PlainProgress shown;
    int& begun;
    int& ends;
    bool showing = false;
};

// A watching station on the hub, in virtual time, and all it said.
class Floor
{
public:
    explicit Floor(std::chrono::milliseconds window)
    {
        if (!dir.isValid())
            qFatal("no temporary directory");
        const QString path = dir.path();
        const ImageFacts facts = ImageFacts::read(testimage::write_file(path + "/image.bin", testbox::image(blocks)));
        prepared = facts.prepared.data;
        metrics = std::make_unique<MetricsFile>(path + "/kest.prom", StationMetrics::Info{"test", "", "", true}, err);
        QString why;
        if (!metrics->start(&why))
            qFatal("metrics file: %s", qPrintable(why));
        Station::Setup setup;
        setup.image = facts.bytes;
        setup.blocks = facts.blocks();
        setup.presenter_for = [this](const QString& port) {
            return std::make_unique<CountedProgress>(out, err, port, begun, ends);
        };
        setup.no_box_fails = false;
        setup.metrics = metrics.get();
        setup.ports = hub;
        setup.restart_window = window;
        setup.facility_for = [this](const QString& port) {
            auto facility = std::make_shared<VirtualFacility>();
            if (const auto box = hub->box_at(port))
                facility->add_box(port, box);
            return facility;
        };
        station = std::make_unique<Station>(std::move(setup), out, err);
        QObject::connect(station.get(), &Station::finished, [this](int code) { exit_code = code; });
    }

    void watch() { station->watch(std::make_unique<PortWatch>(hub, clock)); }

    void plug(const QString& port, const QString& serial, const QString& location,
              std::shared_ptr<boxsim::BoxEmulator> box)
    {
        hub->plugged.insert(port, Hub::Socket{serial, location, std::move(box)});
    }
    void pull(const QString& port) { hub->plugged.remove(port); }

    // Waits, in real time, until `n` updates have ended in all.
    bool updates_ended(int n) { return QTest::qWaitFor([&] { return ends >= n; }, update_patience_ms); }

    // Ctrl-C while idle: the summary follows; the exit code.
    int end()
    {
        station->interrupt();
        return exit_code;
    }

    QStringList said() const { return out_text.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList complained() const { return err_text.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    int restarts(const QString& label) const
    {
        const QRegularExpression series(QStringLiteral("^kest_flash_restarts_total\\{result=\"%1\"\\} (\\d+)$").arg(label),
                                        QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = series.match(metrics->metrics().text());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<Hub> hub = std::make_shared<Hub>();
    QByteArray prepared;
    int begun = 0;
    int ends = 0;

private:
    QTemporaryDir dir; // the image and the metrics file
    QString out_text;
    QString err_text;
    QTextStream out{&out_text};
    QTextStream err{&err_text};
    std::unique_ptr<MetricsFile> metrics;
    std::unique_ptr<Station> station;
    int exit_code = -1;
};

// A box plugged in at 0 is first seen by the poll then and announced a settle
// time later, at 1000; its update runs while the clock stands still, so it
// acknowledges its restart at 1000.
constexpr qint64 acked = 1000;

// One update began on the box for each boot entry in its record.
int updates_of(const boxsim::BoxEmulator& box)
{
    return box.count(boxlink::cmd_boot_entry);
}

} // namespace

class TestFlashWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void after_a_restart_data();
    void after_a_restart();
    void quick_swap_then_the_cue_followed();
    void watch_says_what_it_watches();
    void a_notice_reads_at_once();
    void a_burst_is_read_once();
    void a_short_absence_is_seen();
    void without_notices_it_polls();
    void notices_that_stop_fall_back_to_polls();
    void notices_that_pause_come_back_data();
    void notices_that_pause_come_back();
    void a_daemon_that_flaps_polls_once();
    void a_flood_judges_each_port_once();
    void a_flapping_cable_data();
    void a_flapping_cable();
    void a_station_through_a_pause_and_a_flap();
    void system_ports_say_what_they_find();
    void usb_location_from_sysfs_data();
    void usb_location_from_sysfs();

private:
    QTemporaryDir dir;
};

void TestFlashWatch::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestFlashWatch::after_a_restart_data()
{
    // The first box, updated on slot0 and acknowledging its restart at
    // `acked`; the times below are from then. The watch polls every 500 ms
    // from 0, announces a port a settle time (1000 ms) after the poll that
    // first saw it, and a box's restart is counted from the acknowledgement
    // to that first sight.
    QTest::addColumn<int>("window_ms");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("away_at");   // the first box is pulled (or leaves for its restart); -1: it stays
    QTest::addColumn<int>("back_at");   // a box appears; -1: none
    QTest::addColumn<QString>("back_port");
    QTest::addColumn<QString>("back_serial");
    QTest::addColumn<QString>("back_location");
    QTest::addColumn<bool>("same_box"); // it is the first box, else another one
    QTest::addColumn<int>("said_at");   // its line is said then, not a millisecond before; -1: no such line
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("label"); // its count in kest_flash_restarts_total; empty: none
    QTest::addColumn<int>("first_updates");
    QTest::addColumn<int>("other_updates");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("exit_code");

    const QString back = QStringLiteral("slot0: came back after its restart in 1.0 s; done, you may unplug it");
    const QString elsewhere =
        QStringLiteral("slot1: came back after its restart in 1.0 s (updated on slot0); done, you may unplug it");
    const QString either = QStringLiteral("slot0: came back after its restart in %1 s, or another box was plugged in: "
                                          "not updated; if this is a new box, unplug it and plug it in again");
    const QString stayed = QStringLiteral("slot0: stayed on its port through its restart; done, you may unplug it");

    // Away from 100 (seen gone at 500), back at 900: first seen at 1000, announced at 2000.
    QTest::newRow("back on its port, by its serial number")
        << 10000 << "KB-1" << "1-1:1.0" << 100 << 900 << "slot0" << "KB-1" << "1-1:1.0" << true << 2000 << back
        << "back" << 1 << 0 << "1 updated, 0 failed, 1 back after restart" << 0;
    QTest::newRow("back under another name, by its serial number")
        << 10000 << "KB-1" << "1-1:1.0" << 100 << 900 << "slot1" << "KB-1" << "1-2:1.0" << true << 2000 << elsewhere
        << "back" << 1 << 0 << "1 updated, 0 failed, 1 back after restart" << 0;
    QTest::newRow("back under another name at its USB location")
        << 10000 << "" << "1-1:1.0" << 100 << 900 << "slot1" << "" << "1-1:1.0" << true << 2000 << elsewhere
        << "back" << 1 << 0 << "1 updated, 0 failed, 1 back after restart" << 0;
    // The same socket may hold it or another box plugged in in its place.
    QTest::newRow("back on its port at its USB location, no serial number")
        << 10000 << "" << "1-1:1.0" << 100 << 900 << "slot0" << "" << "1-1:1.0" << true << 2000 << either.arg("1.0")
        << "back_or_other" << 1 << 0 << "1 updated, 0 failed, 1 back after restart or another box, not updated" << 1;
    QTest::newRow("back on its port, nothing known of it")
        << 10000 << "" << "" << 100 << 900 << "slot0" << "" << "" << true << 2000 << either.arg("1.0")
        << "back_or_other" << 1 << 0 << "1 updated, 0 failed, 1 back after restart or another box, not updated" << 1;
    // Pulled at 200 (seen gone at 500), another box plugged in at 3200: first
    // seen at 3500, announced at 4500, and sent nothing.
    QTest::newRow("quick swap, no serial numbers")
        << 10000 << "" << "1-1:1.0" << 200 << 3200 << "slot0" << "" << "1-1:1.0" << false << 4500 << either.arg("3.5")
        << "back_or_other" << 1 << 0 << "1 updated, 0 failed, 1 back after restart or another box, not updated" << 1;
    QTest::newRow("quick swap, another serial number")
        << 10000 << "KB-1" << "1-1:1.0" << 200 << 3200 << "slot0" << "KB-2" << "1-1:1.0" << false << -1 << ""
        << "" << 1 << 1 << "2 updated, 0 failed" << 0;
    QTest::newRow("another box under its name in another socket")
        << 10000 << "" << "1-1:1.0" << 200 << 3200 << "slot0" << "" << "1-3:1.0" << false << -1 << ""
        << "" << 1 << 1 << "2 updated, 0 failed" << 0;
    // Nothing tells it from a new box: it is updated again.
    QTest::newRow("back under another name, nothing known of it")
        << 10000 << "" << "" << 100 << 900 << "slot1" << "" << "" << true << -1 << ""
        << "" << 2 << 0 << "2 updated, 0 failed" << 0;
    // Said when its window (10 s), a settle time and two polls are over.
    QTest::newRow("stays on its port")
        << 10000 << "" << "1-1:1.0" << -1 << -1 << "" << "" << "" << true << 12000 << stayed
        << "stayed" << 1 << 0 << "1 updated, 0 failed, 1 stayed through restart" << 0;
    QTest::newRow("away between two polls")
        << 10000 << "" << "1-1:1.0" << 100 << 400 << "slot0" << "" << "1-1:1.0" << true << 12000 << stayed
        << "stayed" << 1 << 0 << "1 updated, 0 failed, 1 stayed through restart" << 0;
    // Back at 9900, first seen at 10000: the window's last moment.
    QTest::newRow("back at the window's end")
        << 10000 << "KB-1" << "1-1:1.0" << 100 << 9900 << "slot0" << "KB-1" << "1-1:1.0" << true << 11000
        << "slot0: came back after its restart in 10.0 s; done, you may unplug it"
        << "back" << 1 << 0 << "1 updated, 0 failed, 1 back after restart" << 0;
    // First seen at 10500: past the window, a new box.
    QTest::newRow("back after the window")
        << 10000 << "KB-1" << "1-1:1.0" << 100 << 10400 << "slot0" << "KB-1" << "1-1:1.0" << true << -1 << ""
        << "" << 2 << 0 << "2 updated, 0 failed" << 0;
    QTest::newRow("restart window 0: every appearance is a new box")
        << 0 << "KB-1" << "1-1:1.0" << 100 << 900 << "slot0" << "KB-1" << "1-1:1.0" << true << -1 << ""
        << "" << 2 << 0 << "2 updated, 0 failed" << 0;
}

void TestFlashWatch::after_a_restart()
{
    QFETCH(int, window_ms);
    QFETCH(QString, serial);
    QFETCH(QString, location);
    QFETCH(int, away_at);
    QFETCH(int, back_at);
    QFETCH(QString, back_port);
    QFETCH(QString, back_serial);
    QFETCH(QString, back_location);
    QFETCH(bool, same_box);
    QFETCH(int, said_at);
    QFETCH(QString, line);
    QFETCH(QString, label);
    QFETCH(int, first_updates);
    QFETCH(int, other_updates);
    QFETCH(QString, summary);
    QFETCH(int, exit_code);

    Floor floor{std::chrono::milliseconds(window_ms)};
    const auto first = new_box();
    const auto other = new_box();
    floor.plug("slot0", serial, location, first);
    floor.watch();
    floor.clock->advance_to(acked);
    QVERIFY(floor.updates_ended(1));
    QVERIFY(first->started());
    QCOMPARE(first->flash().left(floor.prepared.size()), floor.prepared);
    // Not yet a cue to unplug it while its restart is awaited.
    QCOMPARE(floor.said().constLast(), window_ms > 0 ? QStringLiteral("slot0: update complete; waiting for the box to restart")
                                                     : QStringLiteral("slot0: update complete"));

    if (away_at >= 0) {
        floor.clock->advance_to(acked + away_at);
        floor.pull("slot0");
    }
    if (back_at >= 0) {
        floor.clock->advance_to(acked + back_at);
        if (same_box)
            first->came_back();
        floor.plug(back_port, back_serial, back_location, same_box ? first : other);
    }
    if (said_at >= 0) {
        floor.clock->advance_to(acked + said_at - 1);
        QVERIFY2(!floor.said().contains(line), qPrintable(floor.said().join('\n')));
        floor.clock->advance_to(acked + said_at);
        QVERIFY2(floor.said().contains(line), qPrintable(floor.said().join('\n')));
        QCOMPARE(floor.said().count(line), 1);
        qInfo("%s", qPrintable(line));
    }
    // Past every window; an update begun meanwhile ends in real time.
    floor.clock->advance_to(acked + window_ms + 3000);
    QVERIFY(floor.updates_ended(first_updates + other_updates));
    floor.clock->advance_to(acked + window_ms + 6000);
    QTest::qWait(50);
    QCOMPARE(floor.begun, first_updates + other_updates);
    QVERIFY(floor.updates_ended(floor.begun));

    QCOMPARE(floor.end(), exit_code);
    QCOMPARE(floor.said().constLast(), summary);
    QCOMPARE(floor.complained(), QStringList());
    // What each box was sent, by its own record.
    QCOMPARE(updates_of(*first), first_updates);
    QCOMPARE(updates_of(*other), other_updates);
    if (other_updates == 0)
        QCOMPARE(other->frames().size(), size_t(0));
    for (const char* each : {"back", "back_or_other", "stayed"})
        QCOMPARE(floor.restarts(each), label == each ? 1 : 0);
}

void TestFlashWatch::quick_swap_then_the_cue_followed()
{
    // Pulled at "update complete" and another box plugged in at once: the
    // station cannot tell it from the first coming back, sends it nothing
    // and asks for it to be plugged in again, which gets it updated at once.
    Floor floor{10s};
    const auto first = new_box();
    const auto second = new_box();
    floor.plug("slot0", "", "1-1:1.0", first);
    floor.watch();
    floor.clock->advance_to(acked);
    QVERIFY(floor.updates_ended(1));
    floor.clock->advance_to(acked + 200);
    floor.pull("slot0");
    floor.clock->advance_to(acked + 3200);
    floor.plug("slot0", "", "1-1:1.0", second);
    floor.clock->advance_to(acked + 4500);
    QCOMPARE(updates_of(*second), 0);
    // Unplugged at 5200, plugged in again at 5700: first seen at 6000 and
    // updated at 7000, then said to have stayed at its own window's end.
    floor.clock->advance_to(acked + 5200);
    floor.pull("slot0");
    floor.clock->advance_to(acked + 5700);
    floor.plug("slot0", "", "1-1:1.0", second);
    floor.clock->advance_to(acked + 7000);
    QVERIFY(floor.updates_ended(2));
    floor.clock->advance_to(acked + 7000 + 12000);
    QCOMPARE(floor.end(), 1);

    const QStringList update = {"slot0: finding the box", "slot0: entering the boot loader",
                                "slot0: checking identity", "slot0: erasing", "slot0: writing 4 blocks",
                                "slot0: verifying", "slot0: restarting",
                                "slot0: update complete; waiting for the box to restart"};
    const QStringList expected = QStringList{"kest-flash: watching the hub's ports; 1 port present now",
                                             "kest-flash: " + polling_line} + update
        + QStringList{"slot0: came back after its restart in 3.5 s, or another box was plugged in: not updated; "
                      "if this is a new box, unplug it and plug it in again"}
        + update + QStringList{"slot0: stayed on its port through its restart; done, you may unplug it"};
    QCOMPARE(floor.said().mid(0, expected.size()), expected);
    qInfo("as the operator sees it:\n%s", qPrintable(floor.said().join('\n')));
    QCOMPARE(floor.said().constLast(),
             QStringLiteral("2 updated, 0 failed, 1 back after restart or another box, not updated, 1 stayed through restart"));
    QCOMPARE(updates_of(*first), 1);
    QCOMPARE(updates_of(*second), 1);
    QCOMPARE(second->flash().left(floor.prepared.size()), floor.prepared);
}

void TestFlashWatch::watch_says_what_it_watches()
{
    // Said at the start, then once as what found nothing finds something;
    // not again when it goes and comes back.
    auto hub = std::make_shared<Hub>();
    auto clock = std::make_shared<VirtualClock>();
    hub->wanted = {WantedPort{"slot0", false, {}}, WantedPort{"0483:5740", true, {}}};
    PortWatch watch(hub, clock);
    QStringList said;
    connect(&watch, &PortWatch::said, this, [&said](const QString& text) { said.append(text); });
    watch.start();
    QCOMPARE(said, QStringList({"watching the hub's ports; no port present now", "slot0: no such port yet",
                                "no port matches 0483:5740 yet", polling_line}));
    said.clear();
    clock->advance_to(5000);
    QCOMPARE(said, QStringList());

    hub->plugged.insert("slot0", Hub::Socket{});
    hub->wanted = {WantedPort{"slot0", false, {"slot0"}}, WantedPort{"0483:5740", true, {"/dev/ttyACM3"}}};
    clock->advance_to(5500);
    QCOMPARE(said, QStringList({"slot0: present now", "0483:5740 matches /dev/ttyACM3 now"}));
    said.clear();
    hub->plugged.clear();
    hub->wanted = {WantedPort{"slot0", false, {}}, WantedPort{"0483:5740", true, {}}};
    clock->advance_to(7000);
    hub->wanted = {WantedPort{"slot0", false, {"slot0"}}, WantedPort{"0483:5740", true, {"/dev/ttyACM3"}}};
    clock->advance_to(8000);
    QCOMPARE(said, QStringList());
}

void TestFlashWatch::a_notice_reads_at_once()
{
    // Read once at the start, then only when told (or at the slow safety
    // read): a port plugged in at 300 and told of is first seen at 320 and
    // announced exactly a settle time later, by a read of its own.
    WatchedHub w(true);
    w.watch.start();
    QCOMPARE(w.hub->reads, 1);
    QVERIFY(w.hub->given);
    w.clock->advance_to(300);
    QCOMPARE(w.hub->reads, 1);
    w.hub->plugged.insert("slot0", Hub::Socket{});
    w.hub->given->notice();
    w.clock->advance_to(319);
    QCOMPARE(w.hub->reads, 1);
    w.clock->advance_to(320);
    QCOMPARE(w.hub->reads, 2);
    w.clock->advance_to(1319);
    QCOMPARE(w.appeared, QStringList());
    w.clock->advance_to(1320);
    QCOMPARE(w.appeared, QStringList{"slot0 at 1320 after 1000"});
    QCOMPARE(w.hub->reads, 3);
    // Nothing told, nothing read until the safety read.
    w.clock->advance_to(59999);
    QCOMPARE(w.hub->reads, 3);
    w.clock->advance_to(60000);
    QCOMPARE(w.hub->reads, 4);
    QCOMPARE(w.appeared.size(), 1);
    QCOMPARE(w.said, QStringList{"watching the hub's ports; no port present now"});
}

void TestFlashWatch::a_burst_is_read_once()
{
    // A hub of eight boxes plugged in at once tells of each box several
    // times: one read for all, each port announced once.
    WatchedHub w(true);
    w.watch.start();
    w.clock->advance_to(1000);
    for (int i = 0; i < 8; ++i) {
        w.hub->plugged.insert(QStringLiteral("slot%1").arg(i), Hub::Socket{});
        for (int n = 0; n < 3; ++n)
            w.hub->given->notice();
        w.clock->advance_to(1000 + 2 * i);
    }
    w.clock->advance_to(1100);
    QCOMPARE(w.hub->reads, 2);
    w.clock->advance_to(5000);
    QCOMPARE(w.hub->reads, 3); // and the one as their settle time ended
    QStringList expected;
    for (int i = 0; i < 8; ++i)
        expected << QStringLiteral("slot%1 at 2020 after 1000").arg(i);
    QCOMPARE(w.appeared, expected);
    QCOMPARE(w.gone, QStringList());
}

void TestFlashWatch::a_short_absence_is_seen()
{
    // Away for 300 ms, less than a poll: told of, it is seen gone and back,
    // and announced again a settle time after it came back.
    WatchedHub w(true);
    w.hub->plugged.insert("slot0", Hub::Socket{});
    w.watch.start();
    w.clock->advance_to(2000);
    QCOMPARE(w.appeared, QStringList{"slot0 at 1000 after 1000"});
    w.hub->plugged.remove("slot0");
    w.hub->given->notice();
    w.clock->advance_to(2300);
    w.hub->plugged.insert("slot0", Hub::Socket{});
    w.hub->given->notice();
    w.clock->advance_to(5000);
    QCOMPARE(w.gone, QStringList{"slot0 at 2020"});
    QCOMPARE(w.appeared, QStringList({"slot0 at 1000 after 1000", "slot0 at 3320 after 1000"}));
}

void TestFlashWatch::without_notices_it_polls()
{
    // Said once, then a read every poll interval.
    WatchedHub w(false);
    w.watch.start();
    w.clock->advance_to(5000);
    QCOMPARE(w.hub->reads, 11);
    QCOMPARE(w.said, QStringList({"watching the hub's ports; no port present now", polling_line}));
}

void TestFlashWatch::notices_that_stop_fall_back_to_polls()
{
    // A box plugged in just before the notices stop, with no notice of its
    // own, is read at once as they stop; from then on, polls every 0.5 s.
    WatchedHub w(true);
    w.watch.start();
    w.clock->advance_to(1900);
    w.hub->plugged.insert("slot0", Hub::Socket{});
    w.clock->advance_to(2000);
    QCOMPARE(w.hub->reads, 1);
    w.hub->given->stop(QStringLiteral("udev's notices stopped: No such device"));
    QCOMPARE(w.hub->reads, 2);
    QCOMPARE(w.said, QStringList({"watching the hub's ports; no port present now",
                                      "looking at the ports every 0.5 s: udev's notices stopped: No such device"}));
    QTest::qWait(0); // the stopped notices are deleted
    QVERIFY(!w.hub->given);
    w.clock->advance_to(3000);
    QCOMPARE(w.hub->reads, 4);
    QCOMPARE(w.appeared, QStringList{"slot0 at 3000 after 1000"});
    w.hub->plugged.remove("slot0");
    w.clock->advance_to(3500);
    QCOMPARE(w.gone, QStringList{"slot0 at 3500"});
    QCOMPARE(w.said.size(), 2);
}

void TestFlashWatch::notices_that_pause_come_back_data()
{
    // udev's daemon stopping mid-shift and coming back, or missing at the
    // start and started later. From the pause it polls every 0.5 s; as the
    // notices come again it reads at once, and from then on only when told
    // or as a port's settle time ends.
    QTest::addColumn<QString>("paused_at_start"); // empty: notices from the start
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("appeared");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<int>("reads"); // the list's reads by 9000, from the start
    // slot0 is announced at 1020 by notices. The daemon stops at 2000 (a
    // read then, polls from 2500); slot1 comes without a notice at 2200,
    // first seen by the poll at 2500, announced by the poll at 3500; slot0
    // is pulled at 2600, seen gone at 3000. slot2 comes at 3400, first seen
    // at 3500, and is still settling as the daemon is back at 3800 (a read
    // then): its settle time still ends at 4500. slot3, plugged in at 3700
    // with no notice, is first seen by that read at 3800, not at the next
    // poll's 4000.
    const Steps mid_shift = {{0, "+slot0"}, {2000, "pause:the udev daemon stopped"}, {2600, "-slot0"},
                             {3800, "resume:the udev daemon is back"}};
    QTest::newRow("the daemon stops and comes back")
        << "" << mid_shift
        << QStringList{"slot0 at 1020 after 1000", "slot1 at 3500 after 1000", "slot2 at 4500 after 1000",
                       "slot3 at 4800 after 1000"}
        << QStringList{"slot0 at 3000"} << QStringList{watching_line, stopped_line, back_line}
        // start, 20, 1020; 2000; polls 2500, 3000, 3500; 3800; 4500, 4800
        << 10;
    // Missing at the start: polls from 0, slot0 first seen at 500; back at
    // 3800 as above.
    QTest::newRow("no daemon at the start, one later")
        << "no udev daemon is running" << Steps{{0, "+slot0"}, {3800, "resume:a udev daemon runs now"}}
        << QStringList{"slot0 at 1500 after 1000", "slot1 at 3500 after 1000", "slot2 at 4500 after 1000",
                       "slot3 at 4800 after 1000"}
        << QStringList()
        << QStringList{watching_line, "looking at the ports every 0.5 s: no udev daemon is running",
                       "looking at the ports when the system tells of a change: a udev daemon runs now"}
        // start; polls 500 … 3500; 3800; 4500, 4800
        << 11;
}

void TestFlashWatch::notices_that_pause_come_back()
{
    QFETCH(QString, paused_at_start);
    QFETCH(Steps, steps);
    QFETCH(QStringList, appeared);
    QFETCH(QStringList, gone);
    QFETCH(QStringList, said);
    QFETCH(int, reads);

    WatchedHub w(true);
    w.hub->paused_at_start = paused_at_start;
    w.watch.start();
    // The ports that come without a notice of their own, while it polls.
    Steps all = steps;
    all << qMakePair(2200, QStringLiteral("=slot1")) << qMakePair(3400, QStringLiteral("=slot2"))
        << qMakePair(3700, QStringLiteral("=slot3"));
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, step] : all) {
        if (step.startsWith('=')) {
            w.clock->advance_to(at);
            w.hub->plugged.insert(step.mid(1), Hub::Socket{});
        } else {
            take(w, {{at, step}});
        }
    }
    w.clock->advance_to(9000);
    QCOMPARE(w.appeared, appeared);
    QCOMPARE(w.gone, gone);
    QCOMPARE(w.said, said);
    QCOMPARE(w.hub->reads, reads);
    // Waiting again: nothing read until told, or the safety read a minute
    // after the notices came back.
    w.clock->advance_to(3800 + 59999);
    QCOMPARE(w.hub->reads, reads);
    w.clock->advance_to(3800 + 60000);
    QCOMPARE(w.hub->reads, reads + 1);
    QCOMPARE(w.appeared.size(), appeared.size());
}

void TestFlashWatch::a_daemon_that_flaps_polls_once()
{
    // Stopped, back and stopped again within one poll interval: one chain of
    // polls, never two, and each change said once.
    WatchedHub w(true);
    w.watch.start();
    take(w, {{1000, "pause:the udev daemon stopped"}, {1200, "resume:the udev daemon is back"},
             {1300, "pause:the udev daemon stopped"}});
    const int reads = w.hub->reads; // start, 1000, 1200, 1300
    QCOMPARE(reads, 4);
    w.clock->advance_to(3300);
    QCOMPARE(w.hub->reads, reads + 4); // 1800, 2300, 2800, 3300
    take(w, {{3400, "resume:the udev daemon is back"}});
    w.clock->advance_to(9000);
    QCOMPARE(w.hub->reads, reads + 5);
    QCOMPARE(w.said, QStringList({watching_line, stopped_line, back_line, stopped_line, back_line}));
    // Told while it polls, it does not also read for the notice.
    take(w, {{9100, "pause:the udev daemon stopped"}, {9200, "+slot0"}});
    w.clock->advance_to(9599);
    QCOMPARE(w.hub->reads, reads + 6);
    w.clock->advance_to(9600);
    QCOMPARE(w.hub->reads, reads + 7);
}

void TestFlashWatch::a_flood_judges_each_port_once()
{
    // A hub of 32 ports coming up 3 ms apart, each told of 5 times, then a
    // minute of notices every 5 ms that change nothing: each port announced
    // once, exactly a settle time after the read that first saw it, which
    // is within a gathering of its plug-in; the reads bounded by one per
    // gathering and one per settle time's end.
    constexpr int ports = 32;
    constexpr int spacing = 3;
    WatchedHub w(true);
    w.watch.start();
    QMap<QString, int> plugged_at;
    for (int i = 0; i < ports; ++i) {
        const QString port = QStringLiteral("slot%1").arg(i, 2, 10, QLatin1Char('0'));
        const int at = 1000 + spacing * i;
        w.clock->advance_to(at);
        w.hub->plugged.insert(port, Hub::Socket{});
        plugged_at.insert(port, at);
        for (int n = 0; n < 5; ++n)
            w.hub->given->notice();
    }
    for (int at = 1100; at < 61100; at += 5) {
        w.clock->advance_to(at);
        w.hub->given->notice();
    }
    w.clock->advance_to(62000);
    QCOMPARE(w.appeared.size(), ports);
    QCOMPARE(w.gone, QStringList());
    QSet<QString> seen;
    const QRegularExpression line("^(slot\\d+) at (\\d+) after (\\d+)$");
    for (const QString& each : w.appeared) {
        const QRegularExpressionMatch m = line.match(each);
        QVERIFY2(m.hasMatch(), qPrintable(each));
        QVERIFY2(!seen.contains(m.captured(1)), qPrintable(each));
        seen.insert(m.captured(1));
        QCOMPARE(m.captured(3).toInt(), 1000);
        const int late = m.captured(2).toInt() - plugged_at.value(m.captured(1)) - 1000;
        QVERIFY2(late >= 0 && late <= PortWatch::notice_gather.count(), qPrintable(each));
    }
    // The plug-ins span 93 ms, the quiet flood 60 s: at most one read per
    // gathering (20 ms) begun, and one as each plug-in gathering's ports settle.
    const int gatherings = (spacing * (ports - 1)) / 20 + 1 + 60000 / 20;
    const int most = 1 + gatherings + (spacing * (ports - 1)) / 20 + 1 + 1;
    QVERIFY2(w.hub->reads <= most, qPrintable(QString::number(w.hub->reads)));
}

void TestFlashWatch::a_flapping_cable_data()
{
    // A cable that makes and breaks contact: each time it is away for a
    // gathering or more it is seen gone; it is announced only once it stays
    // for a settle time, and then once.
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("appeared");
    QTest::addColumn<QStringList>("gone");
    QTest::newRow("before it settles")
        << Steps{{1000, "+slot0"}, {1300, "-slot0"}, {1600, "+slot0"}, {1900, "-slot0"}, {2200, "+slot0"}}
        << QStringList{"slot0 at 3220 after 1000"} << QStringList();
    QTest::newRow("after it was announced")
        << Steps{{0, "+slot0"}, {2000, "-slot0"}, {2300, "+slot0"}, {2600, "-slot0"}, {2900, "+slot0"}}
        << QStringList{"slot0 at 1020 after 1000", "slot0 at 3920 after 1000"} << QStringList{"slot0 at 2020"};
    // A flapping cable next to a box that stays: the steady one is left alone.
    QTest::newRow("beside a steady port")
        << Steps{{0, "+slot1"}, {1000, "+slot0"}, {1100, "-slot0"}, {1200, "+slot0"}, {1300, "-slot0"},
                 {1400, "+slot0"}}
        << QStringList{"slot1 at 1020 after 1000", "slot0 at 2420 after 1000"} << QStringList();
    // Every 50 ms for two seconds, then it stays.
    Steps fast;
    for (int at = 1000; at < 3000; at += 50)
        fast << qMakePair(at, QString((at / 50) % 2 ? "-slot0" : "+slot0"));
    fast << qMakePair(3000, QStringLiteral("+slot0"));
    QTest::newRow("every 50 ms") << fast << QStringList{"slot0 at 4020 after 1000"} << QStringList();
}

void TestFlashWatch::a_flapping_cable()
{
    QFETCH(Steps, steps);
    QFETCH(QStringList, appeared);
    QFETCH(QStringList, gone);
    WatchedHub w(true);
    w.watch.start();
    take(w, steps);
    w.clock->advance_to(steps.constLast().first + 5000);
    QCOMPARE(w.appeared, appeared);
    QCOMPARE(w.gone, gone);
    QCOMPARE(w.said, QStringList{watching_line});
}

void TestFlashWatch::a_station_through_a_pause_and_a_flap()
{
    // A station whose notices stop while a box is updated and come back,
    // with a box plugged in meanwhile and one whose cable flaps before it
    // settles: every box updated once, by their own records.
    Floor floor{0ms};
    floor.hub->sends_notices = true;
    const auto first = new_box();
    const auto second = new_box();
    const auto third = new_box();
    floor.plug("slot0", "KB-1", "1-1:1.0", first);
    floor.watch();
    floor.clock->advance_to(1000); // slot0 announced; its update runs while the clock stands
    QVERIFY(floor.hub->given);
    floor.hub->given->pause_for("the udev daemon stopped");
    QVERIFY(floor.updates_ended(1));
    floor.clock->advance_to(1300);
    floor.plug("slot1", "KB-2", "1-2:1.0", second);
    floor.clock->advance_to(1800);
    // slot1, first seen by the poll at 1500, still settling: announced at 2500.
    floor.hub->given->resume_with("the udev daemon is back");
    floor.clock->advance_to(2500);
    QVERIFY(floor.updates_ended(2));
    for (int at = 3000; at <= 4000; at += 200) {
        floor.clock->advance_to(at);
        if ((at / 200) % 2)
            floor.pull("slot2");
        else
            floor.plug("slot2", "KB-3", "1-3:1.0", third);
        floor.hub->given->notice();
    }
    floor.clock->advance_to(8000);
    QVERIFY(floor.updates_ended(3));
    floor.clock->advance_to(20000);
    QTest::qWait(50);
    QCOMPARE(floor.begun, 3);
    QCOMPARE(floor.end(), 0);
    QCOMPARE(updates_of(*first), 1);
    QCOMPARE(updates_of(*second), 1);
    QCOMPARE(updates_of(*third), 1);
    QCOMPARE(floor.said().count("kest-flash: " + stopped_line), 1);
    QCOMPARE(floor.said().count("kest-flash: " + back_line), 1);
    QCOMPARE(floor.said().constLast(), QStringLiteral("3 updated, 0 failed"));
    QCOMPARE(floor.complained(), QStringList());
}

void TestFlashWatch::system_ports_say_what_they_find()
{
    // Named ports are present while their file exists; a --match rule for an
    // identity no machine has finds nothing.
    const QString there = testimage::write_file(dir.filePath("there"), "x");
    const QString later = dir.filePath("later");
    const SystemPorts named({there, later}, {});
    QCOMPARE(named.watched(), there + ", " + later);
    PortList::Census now = named.census();
    QCOMPARE(now.ports.size(), 1);
    QCOMPARE(now.ports.constFirst().name, there);
    QCOMPARE(now.wanted.size(), 2);
    QCOMPARE(now.wanted.at(0).found, QStringList{there});
    QCOMPARE(now.wanted.at(1).found, QStringList());
    testimage::write_file(later, "x");
    QCOMPARE(named.census().wanted.at(1).found, QStringList{later});

    const SystemPorts ruled({}, {*UsbMatch::parse("ffff:fffe:NOBODY")});
    QCOMPARE(ruled.watched(), QStringLiteral("ports that match ffff:fffe:NOBODY"));
    now = ruled.census();
    QCOMPARE(now.ports.size(), 0);
    QCOMPARE(now.wanted.size(), 1);
    QCOMPARE(now.wanted.constFirst().rule, true);
    QCOMPARE(now.wanted.constFirst().found, QStringList());
    QCOMPARE(SystemPorts({}, {}).watched(), QStringLiteral("the system's serial ports"));
}

void TestFlashWatch::usb_location_from_sysfs_data()
{
    // A tree laid out as Linux lays out sysfs: the tty's "device" link leads
    // to the USB interface (cdc-acm) or to a port below it (usb-serial).
    QTest::addColumn<QString>("tty");
    QTest::addColumn<QString>("device");  // where class/tty/TTY/device leads, under sysfs; empty: no link
    QTest::addColumn<QString>("location");
    QTest::newRow("cdc-acm behind a hub")
        << "ttyACM0" << "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4:1.0" << "1-1.4:1.0";
    QTest::newRow("usb-serial bridge")
        << "ttyUSB0" << "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0" << "1-2:1.0";
    QTest::newRow("second interface of a composite device")
        << "ttyACM1" << "devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.2" << "3-1:1.2";
    QTest::newRow("on-board serial port") << "ttyS0" << "devices/platform/serial8250" << "";
    QTest::newRow("pseudo-terminal") << "3" << "" << "";
}

void TestFlashWatch::usb_location_from_sysfs()
{
    QFETCH(QString, tty);
    QFETCH(QString, device);
    QFETCH(QString, location);
    const QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QString root = tree.path();
    const QString sysfs = root + "/sys";
    QVERIFY(QDir().mkpath(sysfs + "/class/tty/" + tty));
    if (!device.isEmpty()) {
        QVERIFY(QDir().mkpath(sysfs + "/" + device));
        QVERIFY(QFile::link(sysfs + "/" + device, sysfs + "/class/tty/" + tty + "/device"));
    }
    // Looked up by the port's name, or by a link to it as /dev/serial/by-id has.
    const QString node = testimage::write_file(root + "/" + tty, "");
    const QString by_id = root + "/usb-Tovra_Kest-if00";
    QVERIFY(QFile::link(node, by_id));
    QCOMPARE(usb_location(node, sysfs), location);
    QCOMPARE(usb_location(by_id, sysfs), location);
    QCOMPARE(usb_location(root + "/gone", sysfs), QString());
}

QTEST_GUILESS_MAIN(TestFlashWatch)
#include "tst_flashwatch.moc"
