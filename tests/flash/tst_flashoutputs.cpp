// Outputs that fail while boxes are updated: the logs and the metrics file
// with their directory replaced by a file or removed (what stops root as well
// as a user), or full, then given back. kest-flash goes on, says each trouble
// once and its end once, writes what it held, and tells the truth about every box.
// And outputs that a link is planted for: never followed, never written over.
#include "boxlog.h"
#include "metrics.h"
#include "clitools.h"
#include "boxlink.h"
#include "testbox.h"
#include "testline.h"
#include "retry.h"
#include "sanitizerexit.h"
#include "testimage.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <utility>
#include <sys/resource.h>
#include <sys/stat.h>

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

QString link_target(const QString& path)
{
    return QFile::symLinkTarget(path);
}

// A file's permission bits as `ls -l` gives them in octal.
int mode_of(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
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
    void log_names_are_cleaned_data();
    void log_names_are_cleaned();
    void log_never_goes_through_a_link_data();
    void log_never_goes_through_a_link();
    void metrics_file_replaces_a_link();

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
    const QByteArray four = testbox::image(4);
    const QString image = testimage::write_file(dir.filePath("four.bin"), four);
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

    // The summary and the exit code tell each box's truth, as its own record
    // has it; nothing was lost.
    const bool a_updated = testbox::updated(a->state(), four);
    const bool b_updated = testbox::updated(b->state(), four);
    const int updated = int(a_updated) + int(b_updated);
    const QJsonObject summary = QJsonDocument::fromJson(lines(out).constLast().toUtf8()).object();
    QCOMPARE(summary.value("updated").toInt(), updated);
    QCOMPARE(summary.value("failed").toInt(), 2 - updated);
    QCOMPARE(summary.value("logs_lost").toInt(), 0);
    QCOMPARE(p.exitCode(), updated == 2 ? 0 : 1);
    QVERIFY(read_text(metrics).contains(QStringLiteral("kest_flash_updates_total{result=\"complete\"} %1\n").arg(updated)));
    // Exactly one log per box, whole from its first line to the box's own
    // outcome: "update complete" for a box its record shows updated, else the
    // failure said of its port on stderr and in the summary.
    const QStringList files = QDir(logs).entryList(QDir::Files);
    QCOMPARE(files.size(), 2);
    const QJsonArray rows = summary.value("summary").toArray();
    QCOMPARE(rows.size(), 2);
    using Told = std::pair<const boxsim::PtyBox*, bool>; // a box, and whether its record shows it updated
    for (const auto& [box, box_updated] : {Told{a.get(), a_updated}, Told{b.get(), b_updated}}) {
        const QString port = box->device();
        QStringList mine;
        for (const QString& name : files) {
            if (lines(read_text(QDir(logs).filePath(name))).value(0).contains(
                    QRegularExpression("^ *\\d+ port " + QRegularExpression::escape(port) + "$")))
                mine << name;
        }
        QVERIFY2(mine.size() == 1, qPrintable(port + ": " + files.join(", ")));
        const QStringList said = err.filter(QRegularExpression("^" + QRegularExpression::escape(port + ": ")));
        QVERIFY2(said.size() == 1, qPrintable(err.join('\n')));
        const QString outcome = said.constFirst().mid(port.size() + 2);
        if (box_updated)
            QCOMPARE(outcome, QStringLiteral("update complete"));
        else
            QVERIFY2(outcome != QLatin1String("update complete") && !outcome.isEmpty(), qPrintable(outcome));
        const QStringList text = lines(read_text(QDir(logs).filePath(mine.constFirst())));
        QVERIFY2(text.constLast().contains(QRegularExpression("^ *\\d+ " + QRegularExpression::escape(outcome) + "$")),
                 qPrintable(port + ": " + text.constLast()));
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const QJsonValue& r) { return r.toObject().value("port").toString() == port; });
        QVERIFY2(row != rows.end(), qPrintable(port));
        QCOMPARE(row->toObject().value("result").toString(), outcome);
        QCOMPARE(row->toObject().value("ok").toBool(), box_updated);
    }
}

void TestFlashOutputs::log_names_are_cleaned_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("start"); // of the name, before the time

    QTest::newRow("device") << QStringList{"/dev/ttyACM0", "KB-0042"} << "ttyACM0-KB-0042-";
    QTest::newRow("no serial number") << QStringList{"/dev/ttyUSB1", ""} << "ttyUSB1-";
    QTest::newRow("link by id") << QStringList{"/dev/serial/by-id/usb-Kest_Box-if00", ""}
                                << "serial_by-id_usb-Kest_Box-if00-";
    // A serial number is whatever the box says: no way out of the folder.
    QTest::newRow("serial with a path") << QStringList{"/dev/ttyACM0", "../../etc/cron.d/x"}
                                        << "ttyACM0-.._.._etc_cron.d_x-";
    QTest::newRow("serial with spaces and a line break") << QStringList{"/dev/ttyACM0", "a b\nc*"}
                                                         << "ttyACM0-a_b_c_-";
    QTest::newRow("serial too long") << QStringList{"/dev/ttyACM0", QString(300, 'x')}
                                     << "ttyACM0-" + QString(LogDir::max_part, 'x') + "-";
    QTest::newRow("program") << QStringList{"kest-flash"} << "kest-flash-";
}

void TestFlashOutputs::log_names_are_cleaned()
{
    QFETCH(QStringList, parts);
    QFETCH(QString, start);
    const QString name = LogDir::file_name(parts);
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(start) + "\\d{8}-\\d{6}-\\d{3}\\.log$")
                 .match(name).hasMatch(), qPrintable(name));
}

void TestFlashOutputs::log_never_goes_through_a_link_data()
{
    QTest::addColumn<bool>("planted_first"); // at the name before the log's first line, else for a live log
    QTest::addColumn<bool>("dangling");      // a link to nothing, else to a file of someone else's

    QTest::newRow("planted at the name, to a file") << true << false;
    QTest::newRow("planted at the name, to nothing") << true << true;
    QTest::newRow("live log swapped, to a file") << false << false;
    QTest::newRow("live log swapped, to nothing") << false << true;
}

void TestFlashOutputs::log_never_goes_through_a_link()
{
    QFETCH(bool, planted_first);
    QFETCH(bool, dangling);
    QTemporaryDir here;
    const QString logs = here.filePath("logs");
    const QString target = here.filePath(dangling ? "nothing" : "someone-elses");
    if (!dangling)
        QVERIFY(QFile(target).open(QIODevice::WriteOnly) && QFile(target).exists());
    QVERIFY(QDir().mkpath(logs));
    QString said;
    QTextStream err(&said);
    LogDir log_dir(logs, err);
    auto log = log_dir.open("box.log");
    const QString planted = logs + "/box.log";
    if (planted_first) {
        QVERIFY(QFile::link(target, planted));
    } else {
        log->add("a");
        QCOMPARE(read_text(planted), QStringLiteral("a\n"));
        QVERIFY(QFile::remove(planted));
        QVERIFY(QFile::link(target, planted));
    }
    log->add("b");
    log->add("c");
    QVERIFY(log->write());

    // The link left as it was and not followed; the log whole beside it.
    QCOMPARE(link_target(planted), target);
    QCOMPARE(QFile::exists(target), !dangling);
    if (!dangling)
        QCOMPARE(QFileInfo(target).size(), 0);
    const QStringList files = QDir(logs).entryList({"box-*.log"}, QDir::Files | QDir::System);
    QCOMPARE(files.size(), 1);
    QCOMPARE(log->path(), logs + "/" + files.constFirst());
    QVERIFY2(QRegularExpression("^box-[a-z0-9]{6}\\.log$").match(files.constFirst()).hasMatch(),
             qPrintable(files.constFirst()));
    QCOMPARE(read_text(log->path()), QString(planted_first ? "b\nc\n" : "a\nb\nc\n"));
    QCOMPARE(mode_of(log->path()), 0644);
    QCOMPARE(said, QString()); // nothing lost, nothing to say
}

void TestFlashOutputs::metrics_file_replaces_a_link()
{
    // A link at the metrics file's name is replaced by the file, never
    // written through; the file is readable by the exporter under umask 077.
    QTemporaryDir here;
    const QString target = here.filePath("root-only");
    {
        QFile secret(target);
        QVERIFY(secret.open(QIODevice::WriteOnly));
        QVERIFY(secret.write("secret\n") == 7);
        QVERIFY(secret.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    QVERIFY(QDir().mkpath(here.filePath("metrics")));
    const QString path = here.filePath("metrics/kest.prom");
    QVERIFY(QFile::link(target, path));
    QString said;
    QTextStream err(&said);
    const mode_t umask_before = ::umask(077);
    const auto restore = qScopeGuard([umask_before] { ::umask(umask_before); });
    MetricsFile metrics(path, StationMetrics::Info(), err);
    QString why;
    QVERIFY2(metrics.start(&why), qPrintable(why));
    metrics.box_started();

    QCOMPARE(read_text(target), QStringLiteral("secret\n"));
    QCOMPARE(mode_of(target), 0600);
    QVERIFY(link_target(path).isEmpty());
    QVERIFY(read_text(path).contains("kest_flash_boxes_updating 1\n"));
    QCOMPARE(mode_of(path), 0644);
    QCOMPARE(QDir(here.filePath("metrics")).entryList(QDir::Files | QDir::System | QDir::Hidden),
             QStringList{"kest.prom"}); // no temporary left behind
    QCOMPARE(said, "kest-flash: the metrics file " + path + " was a symbolic link: replaced by the file "
                   "itself, what it led to left as it was\n");
}

QTEST_GUILESS_MAIN(TestFlashOutputs)
#include "tst_flashoutputs.moc"
