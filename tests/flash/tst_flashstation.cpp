// kest-flash with many boxes: several ports at once, JSON attribution of
// events to ports, and station mode watching boxes come and go, all against
// emulated boxes on pseudo-terminals.
#include "clitools.h"
#include "eventrules.h"
#include "firmwareimage.h"
#include "boxlink.h"
#include "testline.h"
#include "retry.h"
#include "sanitizerexit.h"
#include "testbox.h"
#include "testimage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

#include <sys/types.h>

using namespace clitools;

namespace {

const QStringList steps_of_eight = {"finding the box", "entering the boot loader", "checking identity",
                                    "erasing", "writing 8 blocks", "verifying", "restarting"};

// The lines that start with "port: ", without that prefix.
QStringList lines_of(const QStringList& all, const QString& port)
{
    QStringList mine;
    const QString prefix = port + QStringLiteral(": ");
    for (const QString& line : all) {
        if (line.startsWith(prefix))
            mine.append(line.mid(prefix.size()));
    }
    return mine;
}

QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The last summary row of a port: its columns, split on runs of spaces.
QStringList summary_row(const QStringList& out, const QString& port)
{
    QStringList row;
    for (const QString& line : out) {
        if (line.startsWith(port + QLatin1Char(' ')))
            row = line.split(QRegularExpression(QStringLiteral("  +")));
    }
    return row;
}

// Whether each box of a station's run ended as its faults were set to make it
// end: `said` holds the lines on stderr, in any order.
bool ended_as_set(const Run& r, QStringList said)
{
    QStringList got = lines(r.err);
    got.sort();
    said.sort();
    return got == said;
}

// How many runs a station's metrics file says have ended, whatever their result.
int runs_ended(const QString& metrics)
{
    int n = 0;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("^kest_flash_updates_total\\{.*\\} (\\d+)$"), QRegularExpression::MultilineOption)
            .globalMatch(read_text(metrics));
    while (it.hasNext())
        n += it.next().captured(1).toInt();
    return n;
}

// Tries a watching station's run dropped for a late line, by what their
// boxes' records show: a box that entered its boot loader is a failed update,
// one that never did a port without a box (no failure while watching).
struct Dropped
{
    int failed = 0;
    int no_box = 0;
    int all() const { return failed + no_box; }

    void add(const boxsim::PtyBox& box) { ++(box.booted() ? failed : no_box); }
    // The summary's totals line for `updated` boxes and these, then `restarts`.
    QString totals(int updated, const QString& restarts) const
    {
        QString text = QStringLiteral("%1 updated, %2 failed").arg(updated).arg(failed);
        if (no_box > 0)
            text += QStringLiteral(", %1 without a box").arg(no_box);
        return restarts.isEmpty() ? text : text + QStringLiteral(", ") + restarts;
    }
};

// Plugs an emulated box into the watched slot until the station has updated
// `complete` boxes in all, the last with `image` by its own record. A run that ended without an update is dropped, and
// counted in `dropped`, only on the box's evidence of a late line; its box is
// unplugged (for four of the watch's polls) and another plugged in.
void plug_in_until_updated(const QString& slot, const QString& metrics, const QByteArray& image, int complete,
                           std::unique_ptr<boxsim::PtyBox>& box, Dropped& dropped)
{
    const QString done = QStringLiteral("kest_flash_updates_total{result=\"complete\"} %1\n").arg(complete);
    const retry::Verdict v = retry::until_done(QStringLiteral("a watched box"), [&](int) {
        retry::Try t;
        box = serve_box();
        if (!QFile::link(box->device(), slot)) {
            t.crashed = true;
            t.failure = QStringLiteral("the slot could not be linked");
            return t;
        }
        if (!QTest::qWaitFor([&] { return runs_ended(metrics) == complete + dropped.all(); }, 30000)) {
            t.failure = QStringLiteral("the station ended no run of it:\n") + read_text(metrics);
            return t;
        }
        t.done = read_text(metrics).contains(done) && testbox::updated(box->state(), image);
        if (t.done)
            return t;
        dropped.add(*box);
        t.failure = QStringLiteral("its update failed");
        t.evidence = retry::late_line(box->frames(), box->device());
        QFile::remove(slot);
        QTest::qWait(2000);
        box.reset();
        return t;
    });
    QVERIFY2(v.passed, qPrintable(v.why));
}

} // namespace

class TestFlashStation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void boxes_at_once_each_with_its_own_result();
    void json_events_name_their_port();
    void all_without_a_port_updates_nothing();
    void watch_updates_each_plug_in_once();
    void watch_sends_nothing_to_a_box_back_from_its_restart_data();
    void watch_sends_nothing_to_a_box_back_from_its_restart();
    void watch_without_a_restart_window();
    void watch_interrupted_while_updating();
    void metrics_failing_later_is_said_once();

private:
    QString write_file(const QString& name, const QByteArray& bytes);

    QTemporaryDir dir;
};

void TestFlashStation::initTestCase()
{
    QVERIFY(dir.isValid());
}

QString TestFlashStation::write_file(const QString& name, const QByteArray& bytes)
{
    return testimage::write_file(dir.filePath(name), bytes);
}

void TestFlashStation::boxes_at_once_each_with_its_own_result()
{
    const QByteArray image = testbox::image(8);
    const firmware::PreparedImage prepared = firmware::prepare_image(image);
    const QString file = write_file("eight.bin", image);
    std::unique_ptr<boxsim::PtyBox> a, b, refusing, empty;
    QString log_dir;
    int attempt = 0;
    const Run r = run_flash_until(
        [&] {
            a = serve_box();
            b = serve_box();
            refusing = serve_box({"write:refuse@block=3"});
            empty = serve_box({"test:silent"}); // a port with nothing that answers the probe
            log_dir = dir.filePath(QStringLiteral("logs%1").arg(++attempt)); // one log per box of this run
            return QStringList{"--port", a->device(), "--port", b->device(), "--port", refusing->device(),
                               "--port", empty->device(), "--image", file, "--log", log_dir};
        },
        [&](const Run& run) {
            return ended_as_set(run, {refusing->device() + ": box refused a block", empty->device() + ": no box found"});
        });
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.code, 1);

    for (const auto* box : {a.get(), b.get()}) {
        QCOMPARE(box->flash().left(prepared.data.size()), prepared.data);
        QVERIFY(box->check_confirmed());
        QVERIFY(box->started());
        QCOMPARE(lines_of(lines(r.out), box->device()), steps_of_eight + QStringList{"update complete"});
    }
    QVERIFY(!refusing->started());
    QCOMPARE(refusing->count(boxlink::cmd_check), 0);
    QCOMPARE(lines_of(lines(r.out), refusing->device()), steps_of_eight.mid(0, 5));
    QCOMPARE(lines_of(lines(r.out), empty->device()), QStringList{"finding the box"});
    QStringList err = lines(r.err);
    err.sort();
    QStringList want{refusing->device() + ": box refused a block", empty->device() + ": no box found"};
    want.sort();
    QCOMPARE(err, want);

    // The summary: one row per port in the order given, then the totals.
    const QStringList out = lines(r.out);
    QCOMPARE(out.constLast(), QStringLiteral("2 updated, 2 failed"));
    const QStringList ports{a->device(), b->device(), refusing->device(), empty->device()};
    const QStringList results{"update complete", "update complete", "box refused a block", "no box found"};
    const int header = out.indexOf(QRegularExpression(QStringLiteral("^port +serial +result +time$")));
    QVERIFY2(header >= 0, qPrintable(r.out));
    for (int i = 0; i < ports.size(); ++i) {
        const QStringList row = out.value(header + 1 + i).split(QRegularExpression(QStringLiteral("  +")));
        QCOMPARE(row.mid(0, 3), QStringList({ports.at(i), "-", results.at(i)}));
        QVERIFY2(row.value(3).endsWith(QLatin1String(" s")), qPrintable(row.value(3)));
    }

    // One log per box, with its events and their times.
    const QFileInfoList logs = QDir(log_dir).entryInfoList(QDir::Files);
    QCOMPARE(logs.size(), 4);
    for (const QFileInfo& log : logs) {
        QFile file(log.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList got = lines(QString::fromUtf8(file.readAll()));
        QVERIFY2(got.size() >= 3 && got.constFirst().contains(QLatin1String(" port /dev/")), qPrintable(got.join('\n')));
        QVERIFY(got.at(1).contains(QRegularExpression(QStringLiteral("^ *\\d+ found 2$"))));
    }
}

void TestFlashStation::json_events_name_their_port()
{
    const int k = 4;
    const QString file = write_file("four.bin", testbox::image(k));
    std::unique_ptr<boxsim::PtyBox> a, b;
    const Run r = run_flash_until(
        [&] {
            a = serve_box();
            b = serve_box({"info:silent"});
            return QStringList{"--port", a->device(), "--port", b->device(), "--json", "--image", file};
        },
        [&](const Run& run) {
            return ended_as_set(run, {b->device() + ": box did not answer the identity check",
                                      a->device() + ": update complete"});
        });
    QCOMPARE(r.code, 1);
    QStringList err = lines(r.err);
    err.sort();
    QStringList want{b->device() + ": box did not answer the identity check",
                     a->device() + ": update complete"};
    want.sort();
    QCOMPARE(err, want);

    QMap<QString, QList<QPair<QString, int>>> events;
    QJsonObject summary;
    const QStringList out = lines(r.out);
    for (const QString& line : out) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        QVERIFY2(!o.isEmpty(), qPrintable(line));
        QVERIFY2(summary.isEmpty(), "the summary is the last object");
        if (o.contains(QLatin1String("summary"))) {
            summary = o;
            continue;
        }
        QCOMPARE(o.keys(), QStringList({"event", "port", "value"}));
        events[o.value("port").toString()].append({o.value("event").toString(), o.value("value").toInt()});
    }
    QStringList ports{a->device(), b->device()};
    ports.sort(); // as the map keeps its keys: /dev/pts/10 before /dev/pts/9
    QCOMPARE(events.keys(), ports);
    // Every event of the complete update, in order (a late reply on a busy
    // machine may add a retried block's event, which the rules allow).
    const QStringList broken = eventrules::broken_rules(events.value(a->device()), k);
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
    QCOMPARE(eventrules::result(events.value(a->device())), 100);
    QCOMPARE(events.value(b->device()), (QList<QPair<QString, int>>{{"found", 2}, {"boot", 4}, {"info", 6}, {"ans", 0}}));

    QCOMPARE(summary.value("updated").toInt(), 1);
    QCOMPARE(summary.value("failed").toInt(), 1);
    const QJsonArray rows = summary.value("summary").toArray();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).toObject().value("port").toString(), a->device());
    QCOMPARE(rows.at(0).toObject().value("ok").toBool(), true);
    QCOMPARE(rows.at(1).toObject().value("result").toString(), QStringLiteral("box did not answer the identity check"));
}

void TestFlashStation::all_without_a_port_updates_nothing()
{
    // No USB device has these ids: --all finds nothing to probe.
    const Run r = run_flash({"--all", "--match", "FFFF:FFFE", "--image", write_file("two.bin", testbox::image(2))});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QStringLiteral("kest-flash: no serial port to probe\n"));
    QCOMPARE(lines(r.out).constLast(), QStringLiteral("0 updated, 0 failed"));
}

void TestFlashStation::watch_updates_each_plug_in_once()
{
    // The watched name is a link to the box's pseudo-terminal, as
    // /dev/serial/by-id names are links: plugging a box makes it, unplugging
    // removes it.
    const QString slot = dir.filePath("slot0");
    const QByteArray image = testbox::image(4);
    const QString path = write_file("watch.bin", image);
    // The metrics file tells when the station has read its image and when
    // an update has ended, however slow the machine.
    const QString metrics = dir.filePath("watch.prom");
    QProcess p;
    // A failed check leaves no station running behind the test.
    const auto end_station = qScopeGuard([&p] {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    });
    // A short restart window: a box plugged into the slot after it is not
    // taken for the last one coming back.
    p.start(flash_path(), {"--watch", "--port", slot, "--image", path, "--metrics", metrics, "--restart-window", "1"});
    QVERIFY(p.waitForStarted());
    // The image is read once, at the start: a file changed afterwards (here
    // to another box's image) changes nothing.
    const QString sha256 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    QTRY_VERIFY_WITH_TIMEOUT(read_text(metrics).contains("image_sha256=\"" + sha256 + "\""), 30000);
    write_file("watch.bin", testbox::image(4, "OTHER-BOX-099"));

    std::unique_ptr<boxsim::PtyBox> first;
    Dropped dropped;
    plug_in_until_updated(slot, metrics, image, 1, first, dropped);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(first->started());
    const firmware::PreparedImage prepared = firmware::prepare_image(image);
    QCOMPARE(first->flash().left(prepared.data.size()), prepared.data);
    // Left plugged in, it is not updated again, and said to have stayed at
    // the window's end.
    const size_t frames = first->frames().size();
    QTRY_VERIFY_WITH_TIMEOUT(read_text(metrics).contains("kest_flash_restarts_total{result=\"stayed\"} 1\n"), 10000);
    QTest::qWait(1500);
    QCOMPARE(first->frames().size(), frames);
    QCOMPARE(first->count(boxlink::cmd_erase), 1);

    // Unplugged (for four of the watch's polls) and plugged in again: updated again.
    QVERIFY(QFile::remove(slot));
    QTest::qWait(2000);
    first.reset();
    std::unique_ptr<boxsim::PtyBox> second;
    plug_in_until_updated(slot, metrics, image, 2, second, dropped);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(second->started());
    QVERIFY(read_text(metrics).contains("kest_flash_boxes_updating 0\n"));
    QTRY_VERIFY_WITH_TIMEOUT(read_text(metrics).contains("kest_flash_restarts_total{result=\"stayed\"} 2\n"), 10000);

    // Ctrl-C with nothing running ends the watch at once, successfully when
    // no run failed.
    QVERIFY(send_signal(p, SIGINT));
    QVERIFY(p.waitForFinished(5000));
    if (sanitizerexit::reported(p))
        return;
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QStringList out = lines(QString::fromLocal8Bit(p.readAllStandardOutput()));
    QCOMPARE(lines_of(out, slot).count(QStringLiteral("update complete; waiting for the box to restart")), 2);
    QCOMPARE(lines_of(out, slot).count(QStringLiteral("stayed on its port through its restart; done, you may unplug it")), 2);
    // It said what it watches and that the name did not exist yet, then
    // once that it does.
    QCOMPARE(out.mid(0, 2), QStringList({"kest-flash: watching " + slot + "; no port present now",
                                         "kest-flash: " + slot + ": no such port yet"}));
    QCOMPARE(out.count("kest-flash: " + slot + ": present now"), 1);
    QCOMPARE(lines_of(out, slot).count(QStringLiteral("finding the box")), 2 + dropped.all());
    // The summary's rows: each update, then each box's restart as seen.
    const auto complete_rows = std::count_if(out.begin(), out.end(), [&](const QString& line) {
        return line.startsWith(slot + QLatin1Char(' ')) && line.contains(QLatin1String("  update complete  "));
    });
    QCOMPARE(complete_rows, 2);
    QCOMPARE(summary_row(out, slot).value(2), QStringLiteral("stayed on its port through its restart"));
    QCOMPARE(p.exitCode(), dropped.failed == 0 ? 0 : 1);
    QCOMPARE(out.constLast(), dropped.totals(2, QStringLiteral("2 stayed through restart")));
    if (dropped.all() > 0)
        return; // its failure was said on stderr
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()), QString());
}

void TestFlashStation::watch_sends_nothing_to_a_box_back_from_its_restart_data()
{
    QTest::addColumn<int>("away_ms");
    QTest::newRow("away 0.5 s") << 500;
    QTest::newRow("away 3 s") << 3000;
}

void TestFlashStation::watch_sends_nothing_to_a_box_back_from_its_restart()
{
    // A USB box starting its new firmware goes away and comes back under the
    // same name; pseudo-terminals have no serial number, so the station says
    // it may as well be another box, and updates neither.
    QFETCH(int, away_ms);
    const QByteArray image = testbox::image(4);
    const QString slot = dir.filePath(QStringLiteral("back%1").arg(away_ms));
    const QString metrics = dir.filePath(QStringLiteral("back%1.prom").arg(away_ms));
    QProcess p;
    const auto end_station = qScopeGuard([&p] {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    });
    p.start(flash_path(), {"--watch", "--port", slot, "--image", write_file("back.bin", image), "--fast",
                           "--metrics", metrics});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(metrics), 30000);

    boxsim::Config config = testbox::config();
    config.restart_away = std::chrono::milliseconds(away_ms);
    std::unique_ptr<boxsim::PtyBox> box;
    Dropped dropped;
    const retry::Verdict v = retry::until_done(QStringLiteral("a box that restarts"), [&](int) {
        retry::Try t;
        box = serve_box(config, slot);
        if (!QTest::qWaitFor([&] { return runs_ended(metrics) == 1 + dropped.all(); }, 30000)) {
            t.failure = QStringLiteral("the station ended no run of it:\n") + read_text(metrics);
            return t;
        }
        t.done = read_text(metrics).contains("kest_flash_updates_total{result=\"complete\"} 1\n")
            && testbox::updated(box->state(), image);
        if (t.done)
            return t;
        t.failure = QStringLiteral("its update failed");
        t.evidence = retry::late_line(box->frames(), box->device());
        dropped.add(*box);
        box->stop();
        QTest::qWait(2000);
        return t;
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    // By the box's own record it went away once, for a restart, and came back.
    QTRY_COMPARE_WITH_TIMEOUT(box->comebacks(), 1, 20000);
    const std::vector<boxsim::PtyBox::Away> aways = box->aways();
    QCOMPARE(aways.size(), size_t(1));
    const qint64 away = (aways.front().back - aways.front().left).count();
    qInfo("%s: away from %lld to %lld ms by its record (%lld ms)", qPrintable(slot),
          qlonglong(aways.front().left.count()), qlonglong(aways.front().back.count()), qlonglong(away));
    // The file system tells the station of its link going and coming, however
    // short the absence: it is seen gone and back, never as having stayed.
    const QString back_or_other = QStringLiteral("kest_flash_restarts_total{result=\"back_or_other\"} 1\n");
    QTRY_VERIFY2_WITH_TIMEOUT(read_text(metrics).contains(back_or_other), qPrintable(read_text(metrics)), 20000);
    QVERIFY(read_text(metrics).contains(QStringLiteral("kest_flash_restarts_total{result=\"stayed\"} 0\n")));
    // Sent nothing once back: a new update would have begun within a settle
    // time, with a boot entry of its own.
    const size_t frames = box->frames().size();
    QTest::qWait(2000);
    QCOMPARE(box->frames().size(), frames);
    QCOMPARE(box->count(boxlink::cmd_boot_entry), 1);

    QVERIFY(send_signal(p, SIGINT));
    QVERIFY(p.waitForFinished(10000));
    if (sanitizerexit::reported(p))
        return;
    // A box the station could not tell from another fails the run.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    const QStringList out = lines(QString::fromLocal8Bit(p.readAllStandardOutput()));
    const QStringList mine = lines_of(out, slot);
    QCOMPARE(mine.count(QStringLiteral("update complete; waiting for the box to restart")), 1);
    const QRegularExpression back(QStringLiteral("^came back after its restart in (\\d+\\.\\d) s, "
                                                 "or another box was plugged in: not updated; "
                                                 "if this is a new box, unplug it and plug it in again$"));
    const QStringList said = mine.filter(back);
    QVERIFY2(said.size() == 1, qPrintable(out.join('\n')));
    qInfo("%s: %s", qPrintable(slot), qPrintable(said.constFirst()));
    // Seen back no sooner than the box's record has it back after leaving.
    const QString s = back.match(said.constFirst()).captured(1);
    QVERIFY2(s.toDouble() * 1000 + 100 >= double(away), qPrintable(said.constFirst()));
    QCOMPARE(mine.filter(QStringLiteral("stayed on its port")), QStringList());
    // The summary's row for it, and the totals the boxes' records call for.
    QCOMPARE(summary_row(out, slot),
             QStringList({slot, "-", "came back after its restart in " + s + " s, or another box was plugged in: "
                                     "not updated", s + " s"}));
    QCOMPARE(out.constLast(), dropped.totals(1, QStringLiteral("1 back after restart or another box, not updated")));
}

void TestFlashStation::watch_without_a_restart_window()
{
    // --restart-window 0: no box is expected back, so its update's end is the
    // cue, and nothing is said of its restart.
    const QString slot = dir.filePath("nowindow");
    const QString metrics = dir.filePath("nowindow.prom");
    QProcess p;
    const auto end_station = qScopeGuard([&p] {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    });
    const QByteArray image = testbox::image(4);
    p.start(flash_path(), {"--watch", "--port", slot, "--image", write_file("nowindow.bin", image), "--fast",
                           "--metrics", metrics, "--restart-window", "0"});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(metrics), 30000);
    std::unique_ptr<boxsim::PtyBox> box;
    Dropped dropped;
    plug_in_until_updated(slot, metrics, image, 1, box, dropped);
    if (QTest::currentTestFailed())
        return;
    // Past the default window's end, a settle time and two polls.
    QTest::qWait(4000);
    QCOMPARE(box->count(boxlink::cmd_boot_entry), 1);
    QVERIFY(send_signal(p, SIGINT));
    QVERIFY(p.waitForFinished(10000));
    if (sanitizerexit::reported(p))
        return;
    QCOMPARE(p.exitCode(), dropped.failed == 0 ? 0 : 1);
    const QStringList out = lines(QString::fromLocal8Bit(p.readAllStandardOutput()));
    QCOMPARE(lines_of(out, slot).count(QStringLiteral("update complete")), 1);
    QCOMPARE(lines_of(out, slot).filter(QRegularExpression(QStringLiteral("its restart|waiting for the box"))),
             QStringList());
    QVERIFY(read_text(metrics).contains(QStringLiteral("kest_flash_restarts_total{result=\"stayed\"} 0\n")));
    QCOMPARE(out.constLast(), dropped.totals(1, QString()));
}

void TestFlashStation::watch_interrupted_while_updating()
{
    const QString slot = dir.filePath("slot1");
    QProcess p;
    p.start(flash_path(), {"--watch", "--port", slot, "--image", write_file("two.bin", testbox::image(2))});
    QVERIFY(p.waitForStarted());
    auto box = serve_box({}, {}, std::chrono::milliseconds(20000));
    QVERIFY(QFile::link(box->device(), slot));
    QTRY_VERIFY_WITH_TIMEOUT(box->count(boxlink::cmd_erase) >= 1, 30000);

    QVERIFY(send_signal(p, SIGINT));
    QVERIFY(p.waitForFinished(10000));
    if (sanitizerexit::reported(p))
        return;
    QCOMPARE(p.exitCode(), 130);
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()), slot + ": interrupted while erasing\n");
    const QStringList out = lines(QString::fromLocal8Bit(p.readAllStandardOutput()));
    QCOMPARE(summary_row(out, slot).value(2), QStringLiteral("interrupted while erasing"));
    QCOMPARE(out.constLast(), QStringLiteral("0 updated, 0 failed, 1 interrupted"));
    QCOMPARE(box->count(boxlink::cmd_write), 0);
}

void TestFlashStation::metrics_failing_later_is_said_once()
{
    // The metrics file's directory goes away while two boxes erase: both
    // outcomes fail to write it, the station says so once and goes on.
    QVERIFY(QDir(dir.path()).mkpath("going"));
    const QString metrics = dir.filePath("going/kest.prom");
    const QByteArray four = testbox::image(4);
    const QString image = write_file("metrics.bin", four);
    // A run that a late line ended before both boxes erased is tried again,
    // on the boxes' evidence; after that a box may still fail as the
    // protocol says, which is no concern here.
    std::unique_ptr<boxsim::PtyBox> a, b;
    QProcess p;
    const retry::Verdict v = retry::until_done(QStringLiteral("two boxes erasing"), [&](int) {
        a = serve_box({}, {}, std::chrono::milliseconds(4000));
        b = serve_box({}, {}, std::chrono::milliseconds(4000));
        return start_until(p, {"--port", a->device(), "--port", b->device(), "--image", image, "--metrics", metrics},
                           [&] { return a->count(boxlink::cmd_erase) >= 1 && b->count(boxlink::cmd_erase) >= 1; },
                           {a.get(), b.get()});
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    QFile file(metrics);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(lines(QString::fromUtf8(file.readAll())).contains(QStringLiteral("kest_flash_boxes_updating 2")));
    QVERIFY(QDir(dir.filePath("going")).removeRecursively());

    // Both boxes are seen to their end, and the failure is said once.
    QVERIFY(p.waitForFinished(60000));
    if (sanitizerexit::reported(p))
        return;
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // Each box's truth as its own record has it: the exit code, the totals,
    // and on stderr the metrics' trouble once beside each failed box's outcome.
    const QStringList err = lines(QString::fromLocal8Bit(p.readAllStandardError()));
    int updated = 0;
    for (const auto* box : {a.get(), b.get()}) {
        const bool done = testbox::updated(box->state(), four);
        updated += int(done);
        QVERIFY2(lines_of(err, box->device()).size() == (done ? 0 : 1), qPrintable(err.join('\n')));
    }
    QCOMPARE(p.exitCode(), updated == 2 ? 0 : 1);
    const QString said = "kest-flash: cannot write the metrics file " + metrics + ": ";
    QCOMPARE(std::count_if(err.begin(), err.end(), [&](const QString& line) { return line.startsWith(said); }), 1);
    QCOMPARE(err.size(), 1 + 2 - updated);
    QCOMPARE(lines(QString::fromLocal8Bit(p.readAllStandardOutput())).constLast(),
             QStringLiteral("%1 updated, %2 failed").arg(updated).arg(2 - updated));
}

QTEST_GUILESS_MAIN(TestFlashStation)
#include "tst_flashstation.moc"
