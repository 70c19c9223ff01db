// Outputs that fail while boxes are updated: the logs and the metrics file
// with their directory replaced by a file or removed (what stops root as well
// as a user), or full, then given back. kest-flash goes on, says each trouble
// once and its end once, writes what it held, and tells the truth about every box.
#include "boxlog.h"
#include "clitools.h"
#include "boxlink.h"
#include "testbox.h"
#include "testline.h"
#include "retry.h"
#include "sanitizerexit.h"
#include "testimage.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <csignal>
#include <sys/resource.h>

using namespace clitools;

namespace {

QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Takes the directory `path` away and puts a file in its place: no one, root
// included, can make a file under it. Undone by give_back().
void take_away(const QString& path)
{
    QVERIFY(QDir().rename(path, path + ".away"));
    QFile blocker(path);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
}

void give_back(const QString& path)
{
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().rename(path + ".away", path));
}

} // namespace

class TestFlashOutputs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void log_held_while_its_directory_is_gone();
    void log_that_cannot_grow();
    void station_goes_on_while_outputs_fail();

private:
    QTemporaryDir dir;
};

void TestFlashOutputs::log_held_while_its_directory_is_gone()
{
    QString said;
    QTextStream err(&said);
    const QString logs = dir.filePath("logs");
    LogDir log_dir(logs, err);
    auto first = log_dir.open("first.log");
    auto second = log_dir.open("second.log");
    first->add("a");
    QCOMPARE(read_text(logs + "/first.log"), QStringLiteral("a\n")); // the directory made when missing

    take_away(logs);
    first->add("b");
    second->add("x");
    first->add("c");
    QCOMPARE(said.count("kest-flash: cannot write the logs in " + logs + ": "), 1);
    log_dir.ended(second); // its box ended while the directory was gone: kept

    QVERIFY(QFile::remove(logs)); // the directory is made again
    first->add("d");
    QCOMPARE(read_text(logs + "/first.log"), QStringLiteral("a\nb\nc\nd\n")); // whole, from the start
    QTRY_COMPARE_WITH_TIMEOUT(read_text(logs + "/second.log"), QStringLiteral("x\n"), 3 * LogDir::retry_ms);
    QCOMPARE(said.count("kest-flash: writing the logs in " + logs + " again\n"), 1);
    QCOMPARE(log_dir.finish(), 0);
    QCOMPARE(said.count('\n'), 2);

    // A log still unwritable at the end is said to be lost.
    auto third = log_dir.open("third.log");
    QVERIFY(QDir(logs).removeRecursively());
    QVERIFY(QFile(logs).open(QIODevice::WriteOnly));
    third->add("y");
    log_dir.ended(third);
    QCOMPARE(log_dir.finish(), 1);
    QVERIFY2(said.endsWith("kest-flash: the log " + logs + "/third.log could not be written\n"), qPrintable(said));
    QVERIFY(QFile::remove(logs));
}

void TestFlashOutputs::log_that_cannot_grow()
{
    // A file size limit makes writes fail part-way as a full disk does, for
    // root too; a log is never opened through a name such as /dev/full.
    const QString logs = dir.filePath("limited");
    QString said;
    QTextStream err(&said);
    LogDir log_dir(logs, err);
    auto log = log_dir.open("limited.log");
    log->add("a");
    struct rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    limited.rlim_cur = 4;
    const auto restore = qScopeGuard([&before] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, SIG_DFL);
    });
    std::signal(SIGXFSZ, SIG_IGN); // the write fails instead
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    log->add("bcdef");
    log->add("g");
    QVERIFY(!log->write());
    QCOMPARE(said, "kest-flash: cannot write the logs in " + logs + ": File too large "
                   "(updating goes on; kest-flash writes it again as soon as it can)\n");

    // Room again: the rest follows what was written, nothing twice.
    ::setrlimit(RLIMIT_FSIZE, &before);
    QVERIFY(log->write());
    QCOMPARE(read_text(logs + "/limited.log"), QStringLiteral("a\nbcdef\ng\n"));
    QVERIFY(said.endsWith("kest-flash: writing the logs in " + logs + " again\n"));
}

void TestFlashOutputs::station_goes_on_while_outputs_fail()
{
    // Two boxes: the outputs fail while both erase, the first ends while they
    // are gone, they come back while the second still erases.
    const QString logs = dir.filePath("station-logs");
    const QString metrics_dir = dir.filePath("metrics");
    QVERIFY(QDir().mkpath(metrics_dir));
    const QString metrics = metrics_dir + "/kest.prom";
    const QString image = testimage::write_file(dir.filePath("four.bin"), testbox::image(4));
    std::unique_ptr<boxsim::PtyBox> a, b;
    QProcess p;
    const auto end_station = qScopeGuard([&p] {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    });
    QString out;
    const auto ended = [&](const QString& port) {
        out += QString::fromLocal8Bit(p.readAllStandardOutput());
        return out.contains("{\"event\":\"ans\",\"port\":\"" + port + "\"");
    };
    const retry::Verdict v = retry::until_done(QStringLiteral("two boxes erasing"), [&](int attempt) {
        out.clear();
        if (attempt > 1)
            QDir(logs).removeRecursively();
        a = serve_box({}, {}, std::chrono::milliseconds(3000));
        b = serve_box({}, {}, std::chrono::milliseconds(12000));
        retry::Try t = start_until(p, {"--port", a->device(), "--port", b->device(), "--image", image, "--json",
                                       "--log", logs, "--metrics", metrics},
                                   [&] { return a->count(boxlink::cmd_erase) >= 1 && b->count(boxlink::cmd_erase) >= 1; },
                                   {a.get(), b.get()});
        if (t.done && ended(a->device())) {
            p.kill();
            p.waitForFinished();
            t.done = false;
            t.failure = QStringLiteral("the first box ended before both erased");
            t.evidence = retry::late_line(a->frames(), a->device()) + retry::late_line(b->frames(), b->device());
        }
        return t;
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    take_away(logs);
    QVERIFY(QDir(metrics_dir).removeRecursively());

    QTRY_VERIFY_WITH_TIMEOUT(ended(a->device()) || p.state() == QProcess::NotRunning, 30000);
    QVERIFY2(!ended(b->device()), "the second box ended before the outputs came back");
    give_back(logs);
    QVERIFY(QDir().mkpath(metrics_dir));

    QVERIFY(p.waitForFinished(60000));
    if (sanitizerexit::reported(p))
        return;
    out += QString::fromLocal8Bit(p.readAllStandardOutput());
    const QStringList err = lines(QString::fromLocal8Bit(p.readAllStandardError()));
    // Each output's trouble said once, and its end once; then each box's outcome.
    const auto count = [&err](const QString& start) {
        return std::count_if(err.begin(), err.end(), [&](const QString& line) { return line.startsWith(start); });
    };
    QCOMPARE(count("kest-flash: cannot write the logs in " + logs + ": "), 1);
    QCOMPARE(count("kest-flash: writing the logs in " + logs + " again"), 1);
    QCOMPARE(count("kest-flash: cannot write the metrics file " + metrics + ": "), 1);
    QCOMPARE(count("kest-flash: writing the metrics file " + metrics + " again"), 1);
    QCOMPARE(err.size(), 4 + 2);

    // The summary and the exit code tell each box's truth; nothing was lost.
    const QJsonObject summary = QJsonDocument::fromJson(lines(out).constLast().toUtf8()).object();
    const int updated = int(a->started()) + int(b->started());
    QCOMPARE(summary.value("updated").toInt(), updated);
    QCOMPARE(summary.value("failed").toInt(), 2 - updated);
    QCOMPARE(summary.value("logs_lost").toInt(), 0);
    QCOMPARE(p.exitCode(), updated == 2 ? 0 : 1);
    QVERIFY(read_text(metrics).contains(QStringLiteral("kest_flash_updates_total{result=\"complete\"} %1\n").arg(updated)));
    // Both logs whole, from their first line to their outcome.
    const QStringList files = QDir(logs).entryList(QDir::Files);
    QCOMPARE(files.size(), 2);
    for (const QString& name : files) {
        const QStringList text = lines(read_text(QDir(logs).filePath(name)));
        QVERIFY2(text.constFirst().endsWith(" port " + a->device()) || text.constFirst().endsWith(" port " + b->device()),
                 qPrintable(text.constFirst()));
        QVERIFY2(text.constLast().endsWith(" update complete") || !a->started() || !b->started(),
                 qPrintable(text.constLast()));
    }
}

QTEST_GUILESS_MAIN(TestFlashOutputs)
#include "tst_flashoutputs.moc"
