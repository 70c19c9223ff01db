// The one way a test runs a try again: only on the box's evidence of a late
// line, never over a crash, a sanitizer's report, broken event rules or a
// failure the box's record does not explain. Proved with real workers on
// pseudo-terminals: a fault that strikes one run in three with nothing late
// is caught every time it strikes, and a late reply is dropped with its
// evidence.
#include "boxlink.h"
#include "ptybox.h"
#include "systemserialfacility.h"
#include "retry.h"
#include "testbox.h"
#include "testimage.h"
#include "updateplan.h"
#include "workerrun.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(retry::Try)
Q_DECLARE_METATYPE(std::vector<boxsim::Frame>)

namespace {

constexpr int blocks = 6;

// A frame of the record: `command` came at `came` ms in the line's read
// `read`, and its unspoiled reply left at `left` ms (-1: none).
boxsim::Frame framed(quint8 command, int came, int left, int read)
{
    boxsim::Frame f;
    f.address = boxlink::addr_box;
    f.command = command;
    f.complete = f.address_ok = f.checksum_ok = true;
    f.answered = left >= 0;
    f.came = std::chrono::milliseconds(came);
    f.left = std::chrono::milliseconds(left);
    f.read = read;
    return f;
}

} // namespace

class TestRetry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void judges_each_try_data();
    void judges_each_try();
    void one_in_three_fault_fails_every_time_data();
    void one_in_three_fault_fails_every_time();
    void late_reply_is_dropped_with_its_evidence();
    void reads_the_record_data();
    void reads_the_record();

private:
    // One update of a small image by a worker on a pseudo-terminal, its box
    // misbehaving by `faults`.
    retry::Try update(const QStringList& faults);

    QTemporaryDir dir;
};

retry::Try TestRetry::update(const QStringList& faults)
{
    const QString image = testimage::write_file(dir.filePath("small.bin"), testbox::image(blocks));
    boxsim::PtyBox box(testbox::config(faults));
    if (!box.start())
        qFatal("%s", qPrintable(box.error()));
    WorkerRun run(image, std::make_shared<ExtraPortsFacility>(QStringList{box.device()}));
    const bool ended = run.go();
    return retry::of_worker(run, ended, run.result() == 100, {&box});
}

// The judge alone, over tries as a test reports them.
void TestRetry::judges_each_try_data()
{
    QTest::addColumn<QList<retry::Try>>("tries");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<int>("tried");
    QTest::addColumn<QString>("why");

    retry::Try done;
    done.done = true;
    retry::Try late;
    late.failure = "ended early";
    late.evidence = QStringList{"a reply left late"};
    retry::Try bare = late;
    bare.evidence.clear();
    retry::Try reported = late;
    reported.sanitizer = true;
    retry::Try crashed = late;
    crashed.crashed = true;
    retry::Try broken_done = done;
    broken_done.broken = QStringList{"2 final events"};
    retry::Try broken_late = late;
    broken_late.broken = QStringList{"2 final events"};

    QTest::newRow("done at once") << QList<retry::Try>{done} << true << 1 << "";
    QTest::newRow("late, then done") << QList<retry::Try>{late, late, done} << true << 3 << "";
    QTest::newRow("failed with nothing late") << QList<retry::Try>{bare, done} << false << 1 << "no late line";
    QTest::newRow("late every time") << QList<retry::Try>{late, late, late} << false << 3 << "every one of 3";
    QTest::newRow("sanitizer, with a late line") << QList<retry::Try>{reported, done} << false << 1 << "sanitizer";
    QTest::newRow("crashed, with a late line") << QList<retry::Try>{late, crashed, done} << false << 2 << "crashed";
    QTest::newRow("done, rules broken") << QList<retry::Try>{broken_done} << false << 1 << "broke the rules";
    QTest::newRow("late, rules broken") << QList<retry::Try>{broken_late, done} << false << 1 << "broke the rules";
}

void TestRetry::judges_each_try()
{
    QFETCH(QList<retry::Try>, tries);
    QFETCH(bool, passed);
    QFETCH(int, tried);
    QFETCH(QString, why);
    const retry::Verdict v = retry::until_done("a run", [&](int attempt) { return tries.at(attempt - 1); });
    QCOMPARE(v.passed, passed);
    QCOMPARE(v.tries, tried);
    QVERIFY2(v.why.contains(why), qPrintable(v.why));
    QCOMPARE(v.dropped.size(), passed ? tried - 1 : v.why.contains("every one") ? tried : tried - 1);
}

// Three runs of a test whose one run in three meets a box that fails with
// nothing late: the run that meets it fails, whichever it is; a helper that
// tried again blind would pass all three.
void TestRetry::one_in_three_fault_fails_every_time_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("struck");

    QTest::newRow("a box lost, first run") << QStringList{"test:silent"} << 0;
    QTest::newRow("a box lost, third run") << QStringList{"test:silent"} << 2;
    QTest::newRow("a block refused, second run") << QStringList{"write:refuse@block=2"} << 1;
}

void TestRetry::one_in_three_fault_fails_every_time()
{
    QFETCH(QStringList, faults);
    QFETCH(int, struck);
    for (int run = 0; run < 3; ++run) {
        const retry::Verdict v = retry::until_done(QStringLiteral("run %1").arg(run + 1), [&](int attempt) {
            return update(run == struck && attempt == 1 ? faults : QStringList());
        });
        if (run == struck) {
            QVERIFY2(!v.passed, "a fault with nothing late was tried again");
            QCOMPARE(v.tries, 1);
            QVERIFY2(v.why.contains("no late line in the box's record"), qPrintable(v.why));
            qInfo("the run the fault struck failed: %s", qPrintable(v.why));
        } else {
            QVERIFY2(v.passed, qPrintable(v.why));
        }
    }
}

// Every reply to info leaves 1 s after its frame came, long after the
// worker's 70 ms reads: the first try fails in the info step, and is dropped
// on the box's record; the second, on a box that answers in time, is done.
void TestRetry::late_reply_is_dropped_with_its_evidence()
{
    const retry::Verdict v = retry::until_done("an update", [&](int attempt) {
        return update(attempt == 1 ? QStringList{"info:late=1s"} : QStringList());
    });
    QVERIFY2(v.passed, qPrintable(v.why));
    QCOMPARE(v.tries, 2);
    QCOMPARE(v.dropped.size(), 1);
    const QString& dropped = v.dropped.first();
    QVERIFY2(dropped.contains("try 1: dropped (the worker ended with 0 after step info)"), qPrintable(dropped));
    const QRegularExpression evidence(QStringLiteral("the reply to info \\(frame \\d+\\) left \\d+ ms after it came, "
                                                     "past the host's %1 ms read window \\(late 1000ms\\)")
                                          .arg(updateplan::link_timeout.count()));
    QVERIFY2(dropped.contains(evidence), qPrintable(dropped));
}

// What the box's record says of its line: evidence of a late line only where
// the host could not have seen an answer in its read window.
void TestRetry::reads_the_record_data()
{
    using boxlink::cmd_boot_entry;
    using boxlink::cmd_info;
    using boxlink::cmd_test;
    const int window = int(updateplan::link_timeout.count());
    QTest::addColumn<std::vector<boxsim::Frame>>("frames");
    QTest::addColumn<QString>("evidence"); // a piece of it; empty: none

    const boxsim::Frame boot = framed(cmd_boot_entry, 0, 1, 0);
    QTest::newRow("answered in time, once")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 10, 11, 1)} << "";
    QTest::newRow("reply past the read window")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 10, 10 + window + 1, 1)} << "past the host's";
    QTest::newRow("sent again long after its answer")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 10, 11, 1), framed(cmd_info, 11 + window, 12 + window, 2)}
        << "was sent again";
    QTest::newRow("sent again at once, an answer refused")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 10, 11, 1), framed(cmd_info, 12, 13, 2)} << "";
    QTest::newRow("sent again, both in one read")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 90, 90, 1), framed(cmd_info, 90, 90, 1)}
        << "the same again came together";
    QTest::newRow("probes again outside the boot loader")
        << std::vector<boxsim::Frame>{framed(cmd_test, 0, 1, 0), framed(cmd_test, 900, 901, 1), boot} << "";
    QTest::newRow("probe answered, the host went no further")
        << std::vector<boxsim::Frame>{framed(cmd_test, 0, 1, 0)} << "went no further";
}

void TestRetry::reads_the_record()
{
    QFETCH(std::vector<boxsim::Frame>, frames);
    QFETCH(QString, evidence);
    const QStringList found = retry::late_line(frames, QStringLiteral("box"));
    if (evidence.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));
    else
        QVERIFY2(found.size() == 1 && found.first().contains(evidence), qPrintable(found.join("; ")));
}

QTEST_GUILESS_MAIN(TestRetry)
#include "tst_retry.moc"
