// A watching station and boxes that restart, in-process: the station
// library's Station and PortWatch, real boxes on pseudo-terminals behind the
// real QSerialPort, plugged in under stable names (links, as udev's by-id
// names) that the tests' own port list reports with the boxes' USB serial
// numbers.
#include "clitools.h"
#include "eventrules.h"
#include "plainrules.h"
#include "image.h"
#include "boxlink.h"
#include "metrics.h"
#include "testline.h"
#include "retry.h"
#include "ports.h"
#include "progress.h"
#include "station.h"
#include "testbox.h"
#include "testimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <vector>

using namespace std::chrono_literals;
using Restart = Station::Restart;

namespace {

constexpr int blocks = 4;

// Shows one box's progress as kest-flash does, and holds its events to the
// rules every update keeps when it ends; what it broke is kept in `broken`,
// each line naming the port.
class JudgedProgress : public ProgressPresenter
{
public:
    JudgedProgress(std::unique_ptr<ProgressPresenter> shown_, QString port_, QStringList& broken_)
        : shown(std::move(shown_))
        , port(std::move(port_))
        , broken(broken_)
    {
    }

    void show(const ProgressTracker& tracker) override
    {
        events.append({tracker.step(), tracker.value()});
        shown->show(tracker);
    }
    void end(int value, bool complete, const QString& outcome) override
    {
        events.append({QString::fromLatin1(plainrules::final_name), value});
        for (const QString& rule : eventrules::broken_rules(events, blocks))
            broken << port + QStringLiteral(": ") + rule;
        shown->end(value, complete, outcome);
    }
    void remark(const QString& result, qint64 ms, const QString& text) override { shown->remark(result, ms, text); }

private:
    std::unique_ptr<ProgressPresenter> shown;
    QString port;
    QStringList& broken;
    eventrules::Events events;
};
constexpr int update_patience_ms = 30000;
// A box back within the window is reported a settle time after it appeared.
constexpr int back_patience_ms = 20000;

// The watched names, each present while its link leads to a box's terminal,
// with that box's serial number: what a station sees of a USB hub.
class PluggedPorts : public PortList
{
public:
    PluggedPorts(QStringList names_, const std::vector<std::unique_ptr<boxsim::PtyBox>>& boxes_)
        : names(std::move(names_))
        , boxes(boxes_)
    {
    }

    QVector<PresentPort> present() const override
    {
        QVector<PresentPort> now;
        for (const QString& name : names) {
            const QString device = QFileInfo(name).canonicalFilePath();
            if (device.isEmpty())
                continue;
            QString serial;
            for (const auto& box : boxes) {
                if (box->device() == device)
                    serial = box->serial();
            }
            now.append({name, serial});
        }
        return now;
    }

private:
    QStringList names;
    const std::vector<std::unique_ptr<boxsim::PtyBox>>& boxes;
};

boxsim::Config box_config(const QString& serial, std::optional<std::chrono::milliseconds> away)
{
    boxsim::Config config = testbox::config();
    config.serial = serial;
    config.restart_away = away;
    return config;
}

// One station watching numbered ports, the boxes plugged into them, and all
// it said: live lines, summary, logs and metrics.
class Floor
{
public:
    Floor(const QString& dir, int slot_count, std::chrono::milliseconds window)
    {
        for (int i = 0; i < slot_count; ++i)
            ports << QDir(dir).filePath(QStringLiteral("slot%1").arg(i));
        const ImageFacts facts = ImageFacts::read(testimage::write_file(dir + "/image.bin", testbox::image(blocks)));
        prepared = facts.prepared.data;
        log_dir = dir + "/logs";
        QDir().mkpath(log_dir);
        metrics_path = dir + "/kest.prom";
        metrics = std::make_unique<MetricsFile>(metrics_path, StationMetrics::Info{"test", "", "", true}, err);
        QString why;
        if (!metrics->start(&why))
            qFatal("metrics file: %s", qPrintable(why));

        Station::Setup setup;
        setup.image = facts.bytes;
        setup.blocks = facts.blocks();
        setup.fast = true;
        setup.presenter_for = [this](const QString& port) {
            return std::make_unique<JudgedProgress>(std::make_unique<PlainProgress>(out, err, port), port, broken);
        };
        setup.no_box_fails = false;
        setup.log_dir = log_dir;
        setup.metrics = metrics.get();
        const auto plugged = std::make_shared<const PluggedPorts>(ports, boxes);
        setup.ports = plugged;
        setup.restart_window = window;
        station = std::make_unique<Station>(std::move(setup), out, err);
        QObject::connect(station.get(), &Station::finished, [this](int code) { exit_code = code; });
        station->watch(std::make_unique<PortWatch>(plugged));
    }

    boxsim::PtyBox* plug(int slot, const boxsim::Config& config, int return_slot = -1)
    {
        boxes.push_back(clitools::serve_box(config, ports.at(slot), return_slot < 0 ? QString() : ports.at(return_slot)));
        return boxes.back().get();
    }

    // Plugs boxes into the ports at once, the one into at[i] made by
    // configs[i], and waits until each has been updated. A box whose update
    // failed is unplugged and a fresh one plugged in, but only when its record
    // shows a late line, which is logged; every update is judged by the rules.
    QVector<boxsim::PtyBox*> plug_until_updated(const QVector<int>& at, const QVector<boxsim::Config>& configs,
                                                int return_slot = -1)
    {
        QVector<boxsim::PtyBox*> plugged;
        QVector<int> before; // updates ended on each slot when its box was plugged in
        for (int i = 0; i < at.size(); ++i) {
            before.append(updates_on(at[i]));
            plugged.append(plug(at[i], configs.at(i), return_slot));
        }
        for (int i = 0; i < at.size(); ++i) {
            const retry::Verdict v = retry::until_done(ports.at(at[i]), [&](int attempt) {
                retry::Try t;
                const int broken_before = broken.size();
                if (attempt > 1) {
                    plugged[i]->stop();
                    QTest::qWait(2 * int(PortWatch::poll_interval.count()));
                    before[i] = updates_on(at[i]);
                    plugged[i] = plug(at[i], configs.at(i), return_slot);
                }
                if (!QTest::qWaitFor([&] { return updates_on(at[i]) > before[i]; }, update_patience_ms)) {
                    t.crashed = true;
                    t.failure = QStringLiteral("no update ended on it");
                    return t;
                }
                const Station::Result r = last_on(at[i], Restart::none);
                t.done = r.complete;
                t.failure = r.outcome;
                t.broken = broken.mid(broken_before);
                t.evidence = retry::late_line(plugged[i]->frames(), r.port);
                return t;
            });
            if (!v.passed) {
                qInfo("%s", qPrintable(v.why));
                return {};
            }
        }
        return plugged;
    }

    // Updates that ended on a slot, and restarts seen there.
    int updates_on(int slot) const { return count_on(slot, false); }
    int restarts_on(int slot) const { return count_on(slot, true); }

    Station::Result last_on(int slot, Restart kind) const
    {
        Station::Result last;
        for (const Station::Result& r : station->results()) {
            if (r.port == ports.at(slot) && (r.restart == Restart::none) == (kind == Restart::none))
                last = r;
        }
        return last;
    }

    QStringList said() const { return clitools::lines(out_text); }
    QStringList complained() const { return clitools::lines(err_text); }
    int failed() const
    {
        int n = 0;
        for (const Station::Result& r : station->results())
            n += r.restart == Restart::none && !r.complete ? 1 : 0;
        return n;
    }
    QString metrics_text() const
    {
        QFile file(metrics_path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QString logs() const
    {
        QString all;
        for (const QFileInfo& log : QDir(log_dir).entryInfoList(QDir::Files)) {
            QFile file(log.filePath());
            if (file.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(file.readAll());
        }
        return all;
    }

    // Ctrl-C: the summary follows; its exit code.
    // The station's exit code once interrupted; -1 when it did not end, -2
    // when an update it ran broke the rules, which are logged.
    int end()
    {
        station->interrupt();
        if (!QTest::qWaitFor([this] { return exit_code >= 0; }, update_patience_ms))
            return -1;
        if (!broken.isEmpty()) {
            qInfo("the station's updates broke the rules:\n%s", qPrintable(broken.join('\n')));
            return -2;
        }
        return exit_code;
    }

    // What the station's updates broke of the rules, one line each.
    QStringList broken;

    // The station's exit code once it ends: 1 once an update failed, as one
    // a try dropped for a late line did.
    int exit_expected() const { return failed() == 0 ? 0 : 1; }

    QStringList ports;
    QByteArray prepared;

private:
    int count_on(int slot, bool restarts) const
    {
        int n = 0;
        for (const Station::Result& r : station->results())
            n += r.port == ports.at(slot) && (r.restart != Restart::none) == restarts ? 1 : 0;
        return n;
    }

    QString out_text;
    QString err_text;
    QTextStream out{&out_text};
    QTextStream err{&err_text};
    QString log_dir;
    QString metrics_path;
    // Destroyed after the station, which watches them through the port list.
    std::vector<std::unique_ptr<boxsim::PtyBox>> boxes;
    std::unique_ptr<MetricsFile> metrics;
    std::unique_ptr<Station> station;
    int exit_code = -1;
};

// The box got one update's frames and nothing after: `frames` taken once it
// was back stay so for a settle time and a poll, in which a station taking it
// for a new box would have begun. Every update begins with the one boot entry
// of its discovery, and the box restarts at the first ok it answers; a late
// line may have other requests sent again.
void sent_nothing_more(const boxsim::PtyBox& box, size_t frames)
{
    QTest::qWait(int((PortWatch::settle_time + 2 * PortWatch::poll_interval).count()));
    QCOMPARE(box.frames().size(), frames);
    QCOMPARE(box.count(boxlink::cmd_boot_entry), 1);
    QCOMPARE(box.count(boxlink::cmd_ok), 1);
}

int metric(const QString& text, const QString& series)
{
    const QRegularExpression line(QStringLiteral("^%1 (\\d+)$").arg(QRegularExpression::escape(series)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

Q_DECLARE_METATYPE(Station::Restart)

class TestFlashRestart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void back_on_its_port_data();
    void back_on_its_port();
    void back_under_another_name_data();
    void back_under_another_name();
    void a_box_that_never_goes_away();
    void new_box_right_after_the_old_one_was_pulled_data();
    void new_box_right_after_the_old_one_was_pulled();
    void two_boxes_restarting_at_once();
    void pulled_mid_update();

private:
    QTemporaryDir dir;
    int floors = 0;
    // A fresh directory for each station.
    QString floor_dir()
    {
        const QString path = dir.filePath(QString::number(++floors));
        if (!QDir().mkpath(path))
            qFatal("cannot make %s", qPrintable(path));
        return path;
    }
};

void TestFlashRestart::initTestCase()
{
    QVERIFY(dir.isValid());
}

void TestFlashRestart::back_on_its_port_data()
{
    QTest::addColumn<int>("away_ms");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<Restart>("seen");
    QTest::newRow("away 0.5 s") << 500 << "KB-0001" << Restart::back;
    QTest::newRow("away 3 s") << 3000 << "KB-0002" << Restart::back;
    // Without serial numbers another box plugged in at once would look the same.
    QTest::newRow("away 0.5 s, no serial number") << 500 << "" << Restart::back_or_other;
}

void TestFlashRestart::back_on_its_port()
{
    QFETCH(int, away_ms);
    QFETCH(QString, serial);
    QFETCH(Restart, seen);
    const QString where = floor_dir();
    Floor floor(where, 1, 10s);
    const QVector<boxsim::PtyBox*> boxes =
        floor.plug_until_updated({0}, {box_config(serial, std::chrono::milliseconds(away_ms))});
    QVERIFY(!boxes.isEmpty());
    boxsim::PtyBox& box = *boxes.first();

    QTRY_COMPARE_WITH_TIMEOUT(floor.restarts_on(0), 1, back_patience_ms);
    const size_t frames = box.frames().size();
    QCOMPARE(box.comebacks(), 1);
    // A box away for less than two of the watch's polls may be gone between
    // two of them, late on a busy machine: as far as the station can tell it
    // stayed on its port, and it is sent nothing just the same.
    if (away_ms < 2 * PortWatch::poll_interval.count() && floor.last_on(0, Restart::stayed).restart == Restart::stayed) {
        qInfo("the watch did not see the box gone for its %d ms", away_ms);
        seen = Restart::stayed;
    }
    const Station::Result back = floor.last_on(0, seen);
    QCOMPARE(back.restart, seen);
    QCOMPARE(back.serial, serial);
    QVERIFY2(back.ms <= 10000, qPrintable(QString::number(back.ms)));
    const QString words = seen == Restart::back ? QStringLiteral("^came back after its restart in \\d+\\.\\d s$")
        : seen == Restart::stayed
        ? QStringLiteral("^stayed on its port through its restart$")
        : QStringLiteral("^came back after its restart in \\d+\\.\\d s, or another box was plugged in: not updated$");
    QVERIFY2(back.outcome.contains(QRegularExpression(words)), qPrintable(back.outcome));
    sent_nothing_more(box, frames);
    QCOMPARE(box.flash().left(floor.prepared.size()), floor.prepared);

    // The live line, the box's log and the metrics say it.
    const QString line = floor.ports.at(0) + QStringLiteral(": ") + back.outcome;
    QVERIFY2(floor.said().contains(line), qPrintable(floor.said().join('\n')));
    qInfo("%s", qPrintable(line));
    QVERIFY2(floor.logs().contains(QStringLiteral(" ") + back.outcome + QStringLiteral("\n")), qPrintable(floor.logs()));
    const QString metrics = floor.metrics_text();
    QCOMPARE(metric(metrics, QStringLiteral("kest_flash_restarts_total{result=\"%1\"}").arg(Station::label(seen))), 1);
    QCOMPARE(metric(metrics, QStringLiteral("kest_flash_updates_total{result=\"complete\"}")), 1);

    // Once back, the box pulled and another plugged in at once is a new box.
    box.stop();
    QTest::qWait(2 * int(PortWatch::poll_interval.count()));
    const QVector<boxsim::PtyBox*> next = floor.plug_until_updated({0}, {box_config(serial, std::nullopt)});
    QVERIFY(!next.isEmpty());
    QCOMPARE(next.first()->count(boxlink::cmd_boot_entry), 1); // one update began on it

    QCOMPARE(floor.end(), floor.exit_expected());
    const QString restarted = seen == Restart::back ? QStringLiteral("1 back after restart")
        : seen == Restart::stayed                   ? QStringLiteral("1 stayed through restart")
                                                    : QStringLiteral("1 back after restart or another box, not updated");
    QCOMPARE(floor.said().constLast(), QStringLiteral("2 updated, %1 failed, ").arg(floor.failed()) + restarted);
}

void TestFlashRestart::back_under_another_name_data()
{
    QTest::addColumn<QString>("serial");
    QTest::newRow("same serial number") << "KB-0100";
    // Nothing tells it from a new box: it is updated again.
    QTest::newRow("no serial number") << "";
}

void TestFlashRestart::back_under_another_name()
{
    QFETCH(QString, serial);
    const QString where = floor_dir();
    Floor floor(where, 2, 10s);
    const QVector<boxsim::PtyBox*> boxes = floor.plug_until_updated({0}, {box_config(serial, 500ms)}, 1);
    QVERIFY(!boxes.isEmpty());
    boxsim::PtyBox& box = *boxes.first();
    QTRY_VERIFY_WITH_TIMEOUT(box.comebacks() == 1 && box.link() == floor.ports.at(1), back_patience_ms);

    if (serial.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(floor.updates_on(1), 1, update_patience_ms);
        QCOMPARE(floor.restarts_on(1), 0);
        QCOMPARE(box.count(boxlink::cmd_boot_entry), 2); // two updates began on it
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(floor.restarts_on(1), 1, back_patience_ms);
    const size_t frames = box.frames().size();
    const Station::Result back = floor.last_on(1, Restart::back);
    QCOMPARE(back.restart, Restart::back);
    QCOMPARE(back.serial, serial);
    QVERIFY2(back.outcome.endsWith(QStringLiteral(" (updated on %1)").arg(floor.ports.at(0))), qPrintable(back.outcome));
    const QString line = floor.ports.at(1) + QStringLiteral(": ") + back.outcome;
    QVERIFY2(floor.said().contains(line), qPrintable(floor.said().join('\n')));
    qInfo("%s", qPrintable(line));
    sent_nothing_more(box, frames);
    QCOMPARE(floor.updates_on(1), 0);
    QCOMPARE(floor.end(), floor.exit_expected());
    QCOMPARE(floor.said().constLast(), QStringLiteral("1 updated, %1 failed, 1 back after restart").arg(floor.failed()));
}

void TestFlashRestart::a_box_that_never_goes_away()
{
    const QString where = floor_dir();
    const auto window = 2s;
    Floor floor(where, 1, window);
    const QVector<boxsim::PtyBox*> boxes = floor.plug_until_updated({0}, {box_config("KB-0200", std::nullopt)});
    QVERIFY(!boxes.isEmpty());
    boxsim::PtyBox& box = *boxes.first();
    const size_t frames = box.frames().size();

    // Said at the window's end: nothing went away, nothing to take for a new box.
    QTRY_COMPARE_WITH_TIMEOUT(floor.restarts_on(0), 1, back_patience_ms);
    const Station::Result stayed = floor.last_on(0, Restart::stayed);
    QCOMPARE(stayed.restart, Restart::stayed);
    QCOMPARE(stayed.outcome, QStringLiteral("stayed on its port through its restart"));
    QVERIFY(floor.said().contains(floor.ports.at(0) + QStringLiteral(": stayed on its port through its restart")));
    QCOMPARE(metric(floor.metrics_text(), QStringLiteral("kest_flash_restarts_total{result=\"stayed\"}")), 1);
    sent_nothing_more(box, frames);
    QCOMPARE(box.comebacks(), 0);
    QCOMPARE(floor.end(), floor.exit_expected());
    QCOMPARE(floor.said().constLast(), QStringLiteral("1 updated, %1 failed, 1 stayed through restart").arg(floor.failed()));
}

void TestFlashRestart::new_box_right_after_the_old_one_was_pulled_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("other serial number") << "KB-0300" << "KB-0301";
    // The one case the window cannot tell apart: shown as such, not updated.
    QTest::newRow("no serial numbers") << "" << "";
}

void TestFlashRestart::new_box_right_after_the_old_one_was_pulled()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    const QString where = floor_dir();
    Floor floor(where, 1, 10s);
    // Pulled as soon as it was updated, before it would have come back.
    const QVector<boxsim::PtyBox*> old = floor.plug_until_updated({0}, {box_config(first, 5s)});
    QVERIFY(!old.isEmpty());
    old.first()->stop();
    QTest::qWait(2 * int(PortWatch::poll_interval.count()));

    if (!second.isEmpty()) {
        const QVector<boxsim::PtyBox*> next = floor.plug_until_updated({0}, {box_config(second, std::nullopt)});
        QVERIFY(!next.isEmpty());
        QCOMPARE(next.first()->count(boxlink::cmd_boot_entry), 1); // one update began on it
        QCOMPARE(floor.restarts_on(0), 0);
        QCOMPARE(floor.end(), floor.exit_expected());
        QCOMPARE(floor.said().constLast(), QStringLiteral("2 updated, %1 failed").arg(floor.failed()));
        return;
    }
    const int updates = floor.updates_on(0); // a try dropped for a late line ended one of its own
    boxsim::PtyBox* next = floor.plug(0, box_config(second, std::nullopt));
    QTRY_COMPARE_WITH_TIMEOUT(floor.restarts_on(0), 1, back_patience_ms);
    QCOMPARE(floor.last_on(0, Restart::back_or_other).restart, Restart::back_or_other);
    QTest::qWait(int((PortWatch::settle_time + 2 * PortWatch::poll_interval).count()));
    QVERIFY(next->frames().empty());
    QCOMPARE(floor.updates_on(0), updates);
}

void TestFlashRestart::two_boxes_restarting_at_once()
{
    const QString where = floor_dir();
    Floor floor(where, 2, 10s);
    // Two serial numbers: each box is known by its own.
    const QVector<boxsim::PtyBox*> boxes =
        floor.plug_until_updated({0, 1}, {box_config("KB-0400", 1s), box_config("KB-0401", 1s)});
    QCOMPARE(boxes.size(), 2);
    for (int slot : {0, 1}) {
        QTRY_COMPARE_WITH_TIMEOUT(floor.restarts_on(slot), 1, back_patience_ms);
        const Station::Result back = floor.last_on(slot, Restart::back);
        QCOMPARE(back.restart, Restart::back);
        QCOMPARE(back.serial, boxes[slot]->serial());
        QCOMPARE(boxes[slot]->comebacks(), 1);
    }
    for (boxsim::PtyBox* box : boxes)
        sent_nothing_more(*box, box->frames().size());
    QCOMPARE(floor.end(), floor.exit_expected());
    // A try dropped for a late line failed an update of its own.
    QCOMPARE(floor.said().constLast(), QStringLiteral("2 updated, %1 failed, 2 back after restart").arg(floor.failed()));
}

void TestFlashRestart::pulled_mid_update()
{
    const QString where = floor_dir();
    Floor floor(where, 2, 10s);
    boxsim::Config pulled = box_config("KB-0500", std::nullopt);
    pulled.vanish_after_blocks = 2;
    boxsim::PtyBox* gone = nullptr;
    const retry::Verdict v = retry::until_done(QStringLiteral("a box pulled"), [&](int attempt) {
        retry::Try t;
        if (attempt > 1) {
            gone->stop();
            QTest::qWait(2 * int(PortWatch::poll_interval.count()));
        }
        const int broken_before = floor.broken.size();
        const int before = floor.updates_on(0);
        gone = floor.plug(0, pulled);
        if (attempt == 1)
            floor.plug(1, box_config("KB-0501", std::nullopt)); // updated meanwhile, not held up
        if (!QTest::qWaitFor([&] { return floor.updates_on(0) == before + 1; }, update_patience_ms)) {
            t.crashed = true;
            t.failure = QStringLiteral("no update ended on it");
            return t;
        }
        // A late line may end the run before the box was pulled.
        t.done = gone->vanished();
        t.failure = floor.last_on(0, Restart::none).outcome + QStringLiteral(" before the box was pulled");
        t.evidence = retry::late_line(gone->frames(), floor.ports.at(0));
        t.broken = floor.broken.mid(broken_before);
        return t;
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    const Station::Result r = floor.last_on(0, Restart::none);
    QVERIFY(!r.complete);
    QVERIFY2(r.outcome.startsWith(QLatin1String("box was unplugged while ")), qPrintable(r.outcome));
    QVERIFY(floor.complained().contains(floor.ports.at(0) + QStringLiteral(": ") + r.outcome));
    qInfo("%s: %s", qPrintable(r.port), qPrintable(r.outcome));
    QTRY_COMPARE_WITH_TIMEOUT(floor.updates_on(1), 1, update_patience_ms);

    // Counted once, as failed at one step.
    const QString metrics = floor.metrics_text();
    int failed = 0;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("^kest_flash_updates_total\\{result=\"failed\",step=\"\\w+\"\\} (\\d+)$"),
                           QRegularExpression::MultilineOption)
            .globalMatch(metrics);
    while (it.hasNext())
        failed += it.next().captured(1).toInt();
    QCOMPARE(failed, floor.failed());
    QCOMPARE(failed, floor.last_on(1, Restart::none).complete ? floor.updates_on(0) : floor.updates_on(0) + 1);

    // Plugged in again: updated afresh.
    const QVector<boxsim::PtyBox*> again = floor.plug_until_updated({0}, {box_config("KB-0500", std::nullopt)});
    QVERIFY2(!again.isEmpty(), qPrintable((floor.said() + floor.complained()).join('\n')));
    QCOMPARE(again.first()->count(boxlink::cmd_boot_entry), 1); // one update began on it
    QCOMPARE(floor.end(), 1);
}

QTEST_GUILESS_MAIN(TestFlashRestart)
#include "tst_flashrestart.moc"
