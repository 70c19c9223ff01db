// A watching station and boxes that restart, in-process: the station
// library's Station and PortWatch, real boxes on pseudo-terminals behind the
// real QSerialPort, plugged in under stable names (links, as udev's by-id
// names) that the tests' own port list reports with the boxes' USB serial
// numbers. What is expected comes from the boxes' own records (what they were
// sent and wrote, when they were away), the port list's record of what the
// watch was told, and the retry helper's verdicts; the exact classification
// of every case is tst_flashwatch's, in virtual time.
#include "clitools.h"
#include "eventrules.h"
#include "plainrules.h"
#include "image.h"
#include "boxlink.h"
#include "metrics.h"
#include "testline.h"
#include "retry.h"
#include "portnotices.h"
#include "ports.h"
#include "progress.h"
#include "station.h"
#include "testbox.h"
#include "testimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int blocks = 4;

// What the station said of a port: each update's end and each restart seen.
struct Said
{
    struct End
    {
        bool complete = false;
        QString outcome;
    };
    struct Remark
    {
        QString result; // "back", "back_or_other", "stayed"
        qint64 ms = 0;
        QString text;
    };
    QVector<End> ends;
    QVector<Remark> remarks;
};

// Shows one box's progress as kest-flash does, and holds its events to the
// rules every update keeps when it ends; what it broke is kept in `broken`,
// each line naming the port, and what it said of the port in `said`.
class JudgedProgress : public ProgressPresenter
{
public:
    JudgedProgress(std::unique_ptr<ProgressPresenter> shown_, QString port_, QStringList& broken_, Said& said_)
        : shown(std::move(shown_))
        , port(std::move(port_))
        , broken(broken_)
        , said(said_)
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
        said.ends.append({complete, outcome});
    }
    void remark(const QString& result, qint64 ms, const QString& text) override
    {
        shown->remark(result, ms, text);
        said.remarks.append({result, ms, text});
    }

private:
    std::unique_ptr<ProgressPresenter> shown;
    QString port;
    QStringList& broken;
    Said& said;
    eventrules::Events events;
};
constexpr int update_patience_ms = 30000;
// A box back within the window is reported a settle time after it appeared.
constexpr int back_patience_ms = 20000;

// The watched names, each present while its link leads to a box's terminal,
// with that box's serial number: what a station sees of a USB hub, with the
// file system's notices of the links as kest-flash has them. It keeps a
// record of its answers: when each watched name was looked at, and whether
// it was found absent.
class PluggedPorts : public PortList
{
public:
    using Clock = std::chrono::steady_clock;

    PluggedPorts(QStringList names_, const std::vector<std::unique_ptr<boxsim::PtyBox>>& boxes_)
        : names(std::move(names_))
        , boxes(boxes_)
    {
    }

    std::unique_ptr<PortNotices> notices(const std::shared_ptr<WatchClock>& clock, QString* why) const override
    {
        PortNotices::Wanted wanted;
        wanted.names = names;
        wanted.clock = clock;
        return PortNotices::make(wanted, why);
    }

    QVector<PresentPort> present() const override
    {
        QVector<PresentPort> now;
        for (const QString& name : names) {
            const Clock::time_point asked = Clock::now();
            const QString device = QFileInfo(name).canonicalFilePath();
            answers.append({name, asked, Clock::now(), device.isEmpty()});
            if (device.isEmpty())
                continue;
            QString serial;
            for (const auto& box : boxes) {
                if (box->device() == device)
                    serial = box->serial();
            }
            now.append({name, serial, QString()});
        }
        return now;
    }

    // How often `name` was answered absent between `from` and `to`: each
    // answer looked somewhen between its asking and its answer.
    int answered_absent(const QString& name, Clock::time_point from, Clock::time_point to) const
    {
        return int(std::count_if(answers.cbegin(), answers.cend(), [&](const Answer& a) {
            return a.name == name && a.absent && a.answered >= from && a.asked <= to;
        }));
    }
    // How often `name` was looked at between `from` and `to`.
    int asked(const QString& name, Clock::time_point from, Clock::time_point to) const
    {
        return int(std::count_if(answers.cbegin(), answers.cend(), [&](const Answer& a) {
            return a.name == name && a.asked >= from && a.asked <= to;
        }));
    }

private:
    struct Answer
    {
        QString name;
        Clock::time_point asked;
        Clock::time_point answered;
        bool absent = false;
    };
    QStringList names;
    const std::vector<std::unique_ptr<boxsim::PtyBox>>& boxes;
    mutable QVector<Answer> answers;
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
        image = testbox::image(blocks);
        const ImageFacts facts = ImageFacts::read(testimage::write_file(dir + "/image.bin", image));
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
            return std::make_unique<JudgedProgress>(std::make_unique<PlainProgress>(out, err, port), port, broken,
                                                    said_of[port]);
        };
        setup.no_box_fails = false;
        setup.log_dir = log_dir;
        setup.metrics = metrics.get();
        plugged = std::make_shared<const PluggedPorts>(ports, boxes);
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
    // configs[i], and waits until each has been updated, as its own record
    // shows. A box whose update failed is unplugged and a fresh one plugged
    // in, but only when its record shows a late line, which is logged; every
    // update is judged by the rules.
    QVector<boxsim::PtyBox*> plug_until_updated(const QVector<int>& at, const QVector<boxsim::Config>& configs,
                                                int return_slot = -1)
    {
        QVector<boxsim::PtyBox*> plugged_now;
        QVector<int> before; // updates ended on each slot when its box was plugged in
        for (int i = 0; i < at.size(); ++i) {
            before.append(ends_on(at[i]));
            plugged_now.append(plug(at[i], configs.at(i), return_slot));
        }
        for (int i = 0; i < at.size(); ++i) {
            const retry::Verdict v = retry::until_done(ports.at(at[i]), [&](int attempt) {
                retry::Try t;
                const int broken_before = broken.size();
                if (attempt > 1) {
                    dropped_boxes.insert(plugged_now[i]);
                    plugged_now[i]->stop();
                    QTest::qWait(2 * int(PortWatch::poll_interval.count()));
                    before[i] = ends_on(at[i]);
                    plugged_now[i] = plug(at[i], configs.at(i), return_slot);
                }
                if (!QTest::qWaitFor([&] { return ends_on(at[i]) > before[i]; }, update_patience_ms)) {
                    t.crashed = true;
                    t.failure = QStringLiteral("no update ended on it");
                    return t;
                }
                t.done = updated(*plugged_now[i]);
                t.failure = said_of.value(ports.at(at[i])).ends.constLast().outcome;
                t.broken = broken.mid(broken_before);
                t.evidence = retry::late_line(plugged_now[i]->frames(), ports.at(at[i]));
                return t;
            });
            dropped += v.dropped.size();
            if (!v.passed) {
                qInfo("%s", qPrintable(v.why));
                return {};
            }
        }
        return plugged_now;
    }

    // The box holds the image and started it, by its own record.
    bool updated(const boxsim::PtyBox& box) const { return testbox::updated(box.state(), image); }

    // Updates that ended on a slot, and restarts seen there, as the station said them.
    int ends_on(int slot) const { return said_of.value(ports.at(slot)).ends.size(); }
    int restarts_on(int slot) const { return said_of.value(ports.at(slot)).remarks.size(); }
    Said::Remark last_restart_on(int slot) const
    {
        const Said s = said_of.value(ports.at(slot));
        return s.remarks.isEmpty() ? Said::Remark{} : s.remarks.constLast();
    }
    Said::End last_end_on(int slot) const
    {
        const Said s = said_of.value(ports.at(slot));
        return s.ends.isEmpty() ? Said::End{} : s.ends.constLast();
    }

    // What the boxes' records say of all updates so far.
    struct Count
    {
        int updated = 0; // hold the image and started it
        int failed = 0;  // entered the boot loader, but did not get as far
        int no_box = 0;  // were probed, never entered the boot loader
    };
    Count count() const
    {
        Count c;
        for (const auto& box : boxes) {
            // A try dropped for a late line failed, whatever the box went on to do.
            if (box->booted() && updated(*box) && !dropped_boxes.contains(box.get()))
                ++c.updated;
            else if (box->booted())
                ++c.failed;
            else if (!box->frames().empty())
                ++c.no_box;
        }
        return c;
    }
    // The summary's counts the boxes' records call for, then `restarts` as
    // the test expects them.
    QString summary_expected(const QString& restarts) const
    {
        const Count c = count();
        QString text = QStringLiteral("%1 updated, %2 failed").arg(c.updated).arg(c.failed);
        if (c.no_box > 0)
            text += QStringLiteral(", %1 without a box").arg(c.no_box);
        return restarts.isEmpty() ? text : text + QStringLiteral(", ") + restarts;
    }
    // The exit code: 1 once an update failed or a box could not be told from another.
    int exit_expected(bool told_apart = true) const { return count().failed == 0 && told_apart ? 0 : 1; }

    // Says in the test's log when `box` was away for its last restart, by
    // its record, and what the port list was asked of its port meanwhile.
    void while_away(int slot, const boxsim::PtyBox& box) const
    {
        const std::vector<boxsim::PtyBox::Away> aways = box.aways();
        if (aways.empty() || aways.back().back.count() < 0)
            return;
        const auto from = box.started_at() + aways.back().left;
        const auto to = box.started_at() + aways.back().back;
        qInfo("%s: away from %lld to %lld ms by its record (%lld ms); the port list was asked of it %d times "
              "meanwhile and answered it absent %d times",
              qPrintable(ports.at(slot)), qlonglong(aways.back().left.count()), qlonglong(aways.back().back.count()),
              qlonglong((aways.back().back - aways.back().left).count()), plugged->asked(ports.at(slot), from, to),
              plugged->answered_absent(ports.at(slot), from, to));
    }

    QStringList said() const { return clitools::lines(out_text); }
    QStringList complained() const { return clitools::lines(err_text); }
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
    // Tries the retry helper dropped, each for a late line in its box's record.
    int dropped = 0;
    QSet<const boxsim::PtyBox*> dropped_boxes;

    // How often the port list answered the slot absent between `from` and `to`.
    int answered_absent(int slot, PluggedPorts::Clock::time_point from, PluggedPorts::Clock::time_point to) const
    {
        return plugged->answered_absent(ports.at(slot), from, to);
    }

    QStringList ports;
    QByteArray image; // the image file's bytes

private:
    QString out_text;
    QString err_text;
    QTextStream out{&out_text};
    QTextStream err{&err_text};
    QString log_dir;
    QString metrics_path;
    QMap<QString, Said> said_of; // by port
    // Destroyed after the station, which watches them through the port list.
    std::vector<std::unique_ptr<boxsim::PtyBox>> boxes;
    std::shared_ptr<const PluggedPorts> plugged;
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

// The words of a restart as the station says them on its live line; the
// log and the summary have them without the cue after "; ".
const QString back_words = QStringLiteral("^came back after its restart in \\d+\\.\\d s; done, you may unplug it$");
const QString either_words = QStringLiteral("^came back after its restart in \\d+\\.\\d s, or another box was plugged in: "
                                            "not updated; if this is a new box, unplug it and plug it in again$");
const QString stayed_words = QStringLiteral("stayed on its port through its restart; done, you may unplug it");

QString without_cue(const QString& text)
{
    return text.left(text.indexOf(QLatin1String("; ")));
}

// The summary's count of a restart outcome.
QString counted(const QString& result)
{
    if (result == QLatin1String("back"))
        return QStringLiteral("1 back after restart");
    if (result == QLatin1String("stayed"))
        return QStringLiteral("1 stayed through restart");
    return QStringLiteral("1 back after restart or another box, not updated");
}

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
    QTest::addColumn<QString>("seen");
    QTest::newRow("away 0.5 s") << 500 << "KB-0001" << "back";
    QTest::newRow("away 3 s") << 3000 << "KB-0002" << "back";
    // Without serial numbers another box plugged in at once would look the same.
    QTest::newRow("away 0.5 s, no serial number") << 500 << "" << "back_or_other";
}

void TestFlashRestart::back_on_its_port()
{
    QFETCH(int, away_ms);
    QFETCH(QString, serial);
    QFETCH(QString, seen);
    const QString where = floor_dir();
    Floor floor(where, 1, 10s);
    const QVector<boxsim::PtyBox*> boxes =
        floor.plug_until_updated({0}, {box_config(serial, std::chrono::milliseconds(away_ms))});
    QVERIFY(!boxes.isEmpty());
    boxsim::PtyBox& box = *boxes.first();
    // Its update's end is no cue to unplug it yet.
    QVERIFY(floor.said().contains(floor.ports.at(0) + QStringLiteral(": update complete; waiting for the box to restart")));

    QTRY_COMPARE_WITH_TIMEOUT(floor.restarts_on(0), 1, back_patience_ms);
    const size_t frames = box.frames().size();
    QCOMPARE(box.comebacks(), 1);
    // Told of its link's removal, the watch takes the box for gone, however
    // short its absence and whether or not a read of the list found it absent
    // (the log says): the station must say it came back.
    floor.while_away(0, box);
    const Said::Remark back = floor.last_restart_on(0);
    QCOMPARE(back.result, seen);
    QVERIFY2(back.ms <= 10000, qPrintable(QString::number(back.ms)));
    const QString words = seen == QLatin1String("back") ? back_words : either_words;
    QVERIFY2(back.text.contains(QRegularExpression(words)), qPrintable(back.text));
    sent_nothing_more(box, frames);
    QVERIFY(floor.updated(box));

    // The live line, the box's log and the metrics say it.
    const QString line = floor.ports.at(0) + QStringLiteral(": ") + back.text;
    QVERIFY2(floor.said().contains(line), qPrintable(floor.said().join('\n')));
    qInfo("%s", qPrintable(line));
    QVERIFY2(floor.logs().contains(QStringLiteral(" ") + without_cue(back.text) + QStringLiteral("\n")),
             qPrintable(floor.logs()));
    const QString metrics = floor.metrics_text();
    QCOMPARE(metric(metrics, QStringLiteral("kest_flash_restarts_total{result=\"%1\"}").arg(seen)), 1);
    QCOMPARE(metric(metrics, QStringLiteral("kest_flash_updates_total{result=\"complete\"}")), floor.count().updated);

    // Once back, the box pulled and another plugged in at once is a new box.
    box.stop();
    QTest::qWait(2 * int(PortWatch::poll_interval.count()));
    const QVector<boxsim::PtyBox*> next = floor.plug_until_updated({0}, {box_config(serial, std::nullopt)});
    QVERIFY(!next.isEmpty());
    QCOMPARE(next.first()->count(boxlink::cmd_boot_entry), 1); // one update began on it

    QCOMPARE(floor.count().updated, 2);
    QCOMPARE(floor.end(), floor.exit_expected(seen != QLatin1String("back_or_other")));
    QCOMPARE(floor.said().constLast(), floor.summary_expected(counted(seen)));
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
        QTRY_COMPARE_WITH_TIMEOUT(floor.ends_on(1), 1, update_patience_ms);
        QCOMPARE(floor.restarts_on(1), 0);
        QCOMPARE(box.count(boxlink::cmd_boot_entry), 2); // two updates began on it
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(floor.restarts_on(1), 1, back_patience_ms);
    const size_t frames = box.frames().size();
    const Said::Remark back = floor.last_restart_on(1);
    QCOMPARE(back.result, QStringLiteral("back"));
    QCOMPARE(back.text, QStringLiteral("came back after its restart in %1 s (updated on %2); done, you may unplug it")
                            .arg(double(back.ms) / 1000, 0, 'f', 1).arg(floor.ports.at(0)));
    const QString line = floor.ports.at(1) + QStringLiteral(": ") + back.text;
    QVERIFY2(floor.said().contains(line), qPrintable(floor.said().join('\n')));
    qInfo("%s", qPrintable(line));
    sent_nothing_more(box, frames);
    QCOMPARE(floor.ends_on(1), 0);
    QCOMPARE(floor.end(), floor.exit_expected());
    QCOMPARE(floor.said().constLast(), floor.summary_expected(counted("back")));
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
    const Said::Remark stayed = floor.last_restart_on(0);
    QCOMPARE(stayed.result, QStringLiteral("stayed"));
    QCOMPARE(stayed.text, stayed_words);
    QVERIFY(floor.said().contains(floor.ports.at(0) + QStringLiteral(": ") + stayed_words));
    qInfo("%s: %s", qPrintable(floor.ports.at(0)), qPrintable(stayed_words));
    QCOMPARE(metric(floor.metrics_text(), QStringLiteral("kest_flash_restarts_total{result=\"stayed\"}")), 1);
    sent_nothing_more(box, frames);
    QCOMPARE(box.comebacks(), 0);
    QCOMPARE(floor.end(), floor.exit_expected());
    QCOMPARE(floor.said().constLast(), floor.summary_expected(counted("stayed")));
}

void TestFlashRestart::new_box_right_after_the_old_one_was_pulled_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("other serial number") << "KB-0300" << "KB-0301";
    // The one case the window cannot tell apart: shown as such, not updated,
    // and updated once plugged in again as the station asks.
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
    const auto pulled = PluggedPorts::Clock::now();
    old.first()->stop();
    QTest::qWait(2 * int(PortWatch::poll_interval.count()));

    if (!second.isEmpty()) {
        const QVector<boxsim::PtyBox*> next = floor.plug_until_updated({0}, {box_config(second, std::nullopt)});
        QVERIFY(!next.isEmpty());
        QCOMPARE(next.first()->count(boxlink::cmd_boot_entry), 1); // one update began on it
        QCOMPARE(floor.restarts_on(0), 0);
        QCOMPARE(floor.end(), floor.exit_expected());
        QCOMPARE(floor.said().constLast(), floor.summary_expected(QString()));
        return;
    }
    const int updates = floor.ends_on(0); // a try dropped for a late line ended one of its own
    // Told of its link's removal, the watch took the slot for empty, whether
    // or not a read of the list found it so (the log says).
    qInfo("%s: the port list answered it absent %d times after the old box was pulled", qPrintable(floor.ports.at(0)),
          floor.answered_absent(0, pulled, PluggedPorts::Clock::now()));
    boxsim::PtyBox* next = floor.plug(0, box_config(second, std::nullopt));
    QTRY_COMPARE_WITH_TIMEOUT(floor.restarts_on(0), 1, back_patience_ms);
    QTest::qWait(int((PortWatch::settle_time + 2 * PortWatch::poll_interval).count()));
    QVERIFY(next->frames().empty());
    QCOMPARE(floor.ends_on(0), updates);
    const Said::Remark seen = floor.last_restart_on(0);
    QCOMPARE(seen.result, QStringLiteral("back_or_other"));
    QVERIFY2(seen.text.contains(QRegularExpression(either_words)), qPrintable(seen.text));
    qInfo("%s: %s", qPrintable(floor.ports.at(0)), qPrintable(seen.text));
    QCOMPARE(metric(floor.metrics_text(), QStringLiteral("kest_flash_restarts_total{result=\"back_or_other\"}")), 1);

    // Unplugged and plugged in again, as it was asked: updated at once.
    next->stop();
    QTest::qWait(2 * int(PortWatch::poll_interval.count()));
    const QVector<boxsim::PtyBox*> again = floor.plug_until_updated({0}, {box_config(second, std::nullopt)});
    QVERIFY(!again.isEmpty());
    QCOMPARE(again.first()->count(boxlink::cmd_boot_entry), 1);
    // Not every plug-in was updated: the run says so.
    QCOMPARE(floor.end(), 1);
    QCOMPARE(floor.said().constLast(), floor.summary_expected(counted("back_or_other")));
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
        const Said::Remark back = floor.last_restart_on(slot);
        QCOMPARE(back.result, QStringLiteral("back"));
        QVERIFY2(back.text.contains(QRegularExpression(back_words)), qPrintable(back.text));
        QCOMPARE(boxes[slot]->comebacks(), 1);
    }
    for (boxsim::PtyBox* box : boxes)
        sent_nothing_more(*box, box->frames().size());
    QCOMPARE(floor.count().updated, 2);
    QCOMPARE(floor.end(), floor.exit_expected());
    // A try dropped for a late line failed an update of its own.
    QCOMPARE(floor.said().constLast(), floor.summary_expected(QStringLiteral("2 back after restart")));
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
        const int before = floor.ends_on(0);
        gone = floor.plug(0, pulled);
        if (attempt == 1)
            floor.plug(1, box_config("KB-0501", std::nullopt)); // updated meanwhile, not held up
        if (!QTest::qWaitFor([&] { return floor.ends_on(0) == before + 1; }, update_patience_ms)) {
            t.crashed = true;
            t.failure = QStringLiteral("no update ended on it");
            return t;
        }
        // A late line may end the run before the box was pulled.
        t.done = gone->vanished();
        t.failure = floor.last_end_on(0).outcome + QStringLiteral(" before the box was pulled");
        t.evidence = retry::late_line(gone->frames(), floor.ports.at(0));
        t.broken = floor.broken.mid(broken_before);
        return t;
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    const Said::End r = floor.last_end_on(0);
    QVERIFY(!r.complete);
    QVERIFY(!floor.updated(*gone));
    QVERIFY2(r.outcome.startsWith(QLatin1String("box was unplugged while ")), qPrintable(r.outcome));
    QVERIFY(floor.complained().contains(floor.ports.at(0) + QStringLiteral(": ") + r.outcome));
    qInfo("%s: %s", qPrintable(floor.ports.at(0)), qPrintable(r.outcome));
    QTRY_COMPARE_WITH_TIMEOUT(floor.ends_on(1), 1, update_patience_ms);

    // Counted once, as failed at one step, as the boxes' records have it.
    const QString metrics = floor.metrics_text();
    int failed = 0;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("^kest_flash_updates_total\\{result=\"failed\",step=\"\\w+\"\\} (\\d+)$"),
                           QRegularExpression::MultilineOption)
            .globalMatch(metrics);
    while (it.hasNext())
        failed += it.next().captured(1).toInt();
    QCOMPARE(failed, floor.count().failed);
    QVERIFY(failed >= 1 + int(v.dropped.size()));

    // Plugged in again: updated afresh.
    const QVector<boxsim::PtyBox*> again = floor.plug_until_updated({0}, {box_config("KB-0500", std::nullopt)});
    QVERIFY2(!again.isEmpty(), qPrintable((floor.said() + floor.complained()).join('\n')));
    QCOMPARE(again.first()->count(boxlink::cmd_boot_entry), 1); // one update began on it
    QCOMPARE(floor.end(), 1);
    QCOMPARE(floor.said().constLast(), floor.summary_expected(QString()));
}

QTEST_GUILESS_MAIN(TestFlashRestart)
#include "tst_flashrestart.moc"
