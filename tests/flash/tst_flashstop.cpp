// Every way a run is asked to stop, on the real program with a box on a
// pseudo-terminal: SIGTERM (a service stopped) and SIGHUP (its terminal gone)
// stop it as the first Ctrl-C does, and a reader that goes away
// (`kest-flash … | head -1`) stops nothing. Each ends with the box's outcome,
// the summary and the metrics, the box told nothing after the stop and its
// port free.
#include "boxlink.h"
#include "clitools.h"
#include "retry.h"
#include "sanitizerexit.h"
#include "testbox.h"
#include "testimage.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace clitools;

namespace {

QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

const QString broken_pipe = QStringLiteral("kest-flash: cannot write the standard output: Broken pipe "
                                           "(updating goes on; kest-flash writes it again as soon as it can)");

} // namespace

class TestFlashStop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void stops_clean_data();
    void stops_clean();

private:
    QTemporaryDir dir;
};

void TestFlashStop::stops_clean_data()
{
    QTest::addColumn<bool>("station");     // --watch, with a summary at the end
    QTest::addColumn<int>("signal");        // 0: none, the run goes on to its end
    QTest::addColumn<bool>("reader_gone");  // stdout read by `head -1`

    QTest::newRow("one box, SIGTERM") << false << int(SIGTERM) << false;
    QTest::newRow("one box, SIGHUP") << false << int(SIGHUP) << false;
    QTest::newRow("station, SIGTERM") << true << int(SIGTERM) << false;
    QTest::newRow("station, SIGHUP") << true << int(SIGHUP) << false;
    QTest::newRow("station, reader gone, SIGTERM") << true << int(SIGTERM) << true;
    QTest::newRow("one box, reader gone") << false << 0 << true;
}

void TestFlashStop::stops_clean()
{
    QFETCH(bool, station);
    QFETCH(int, signal);
    QFETCH(bool, reader_gone);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z]+"), "-");
    const QString slot = dir.filePath(tag + "-slot");
    const QString metrics = dir.filePath(tag + ".prom");
    const QByteArray four = testbox::image(4);
    const QString image = testimage::write_file(dir.filePath("four.bin"), four);
    QStringList arguments{"--image", image, "--metrics", metrics};
    if (station)
        arguments << "--watch" << "--port" << slot;
    // A stop comes while the box erases, which it takes long over; a run not
    // stopped erases long enough for its reader to be gone.
    boxsim::Config config = testbox::config();
    config.erase_time = std::chrono::milliseconds(signal ? 20000 : 3000);

    std::unique_ptr<boxsim::PtyBox> box;
    QProcess p;
    const auto end_run = qScopeGuard([&p] {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    });
    QProcess head;
    const retry::Verdict v = retry::until_done(QStringLiteral("an update that erases"), [&](int) {
        box.reset(); // its link goes before the next box's is made
        box = serve_box(config, station ? slot : QString());
        QStringList run = arguments;
        if (!station)
            run << "--port" << box->device();
        if (!reader_gone)
            return start_until(p, run, [&] { return box->count(boxlink::cmd_erase) >= 1; }, {box.get()});
        // kest-flash's stdout read by `head -1`, as in a shell's pipeline:
        // head ends after the first line, and with it the only reader.
        retry::Try t;
        head.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardOutputProcess(&head);
        head.start("head", {"-1"});
        p.start(flash_path(), run);
        t.done = QTest::qWaitFor([&] { return box->count(boxlink::cmd_erase) >= 1 && head.state() == QProcess::NotRunning; },
                                 30000);
        if (!t.done) {
            t.failure = (p.state() == QProcess::NotRunning
                             ? (p.exitStatus() == QProcess::CrashExit ? QStringLiteral("kest-flash was killed: ")
                                                                      : QStringLiteral("kest-flash ended, exit code %1: ")
                                                                            .arg(p.exitCode()))
                             : QStringLiteral("the box did not erase, or head did not end, while kest-flash ran: "))
                + QString::fromLocal8Bit(p.readAllStandardError());
            t.crashed = p.state() != QProcess::NotRunning; // a hang
            t.evidence = retry::late_line(box->frames(), box->device());
            p.kill();
            p.waitForFinished();
        }
        return t;
    });
    QVERIFY2(v.passed, qPrintable(v.why));

    size_t frames_at_stop = 0;
    if (signal) {
        frames_at_stop = box->frames().size();
        QVERIFY(send_signal(p, signal));
    }
    QVERIFY(p.waitForFinished(signal ? 10000 : 60000));
    if (sanitizerexit::reported(p))
        return;
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QStringList out = lines(QString::fromLocal8Bit(p.readAllStandardOutput()));
    QStringList err = lines(QString::fromLocal8Bit(p.readAllStandardError()));
    const QString prefix = station ? slot + ": " : QString();
    const QString counts = read_text(metrics);
    QVERIFY2(counts.contains("kest_flash_boxes_updating 0\n"), qPrintable(counts));

    if (!signal) {
        // Not stopped: the box updated, the lost output said once.
        const bool updated = testbox::updated(box->state(), four);
        QCOMPARE(p.exitCode(), updated ? 0 : 1);
        QVERIFY2(updated, qPrintable(err.join('\n') + "\n" + retry::late_line(box->frames(), box->device()).join('\n')));
        QCOMPARE(err, QStringList{broken_pipe});
        QVERIFY(counts.contains("kest_flash_updates_total{result=\"complete\"} 1\n"));
        return;
    }

    QCOMPARE(p.exitCode(), 130);
    QStringList want{prefix + "interrupted while erasing"};
    if (reader_gone)
        want << broken_pipe; // the summary, at least, had no reader
    want.sort();
    err.sort();
    QCOMPARE(err, want);
    if (station && !reader_gone) {
        const auto row = std::find_if(out.begin(), out.end(), [&](const QString& line) { return line.startsWith(slot + ' '); });
        QVERIFY2(row != out.end() && row->contains("  interrupted while erasing  "), qPrintable(out.join('\n')));
        QCOMPARE(out.constLast(), QStringLiteral("0 updated, 0 failed, 1 interrupted"));
    }
    QVERIFY(counts.contains("kest_flash_updates_total{result=\"interrupted\"} 1\n"));
    QVERIFY(counts.contains("kest_flash_updates_total{result=\"complete\"} 0\n"));

    // The box was told nothing after the stop but the erase it was in (its
    // attempts), and nothing of the steps after it.
    const std::vector<boxsim::Frame> frames = box->frames();
    QVERIFY(std::all_of(frames.begin() + qMin(frames_at_stop, frames.size()), frames.end(),
                        [](const boxsim::Frame& f) { return f.command == boxlink::cmd_erase; }));
    QCOMPARE(box->count(boxlink::cmd_write), 0);
    QCOMPARE(box->count(boxlink::cmd_check), 0);
    // Its port was closed: another program can take it.
    QSerialPort port(box->device());
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.close();
}

QTEST_GUILESS_MAIN(TestFlashStop)
#include "tst_flashstop.moc"
