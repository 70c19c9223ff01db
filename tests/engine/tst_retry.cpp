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
Q_DECLARE_METATYPE(retry::HostLine)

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

// A worker that loses every reply to `command` it read: its link reads the
// line as the worker's does (and the host's record sees the reply come in),
// then hands the worker nothing.
class DroppingFacility : public SerialFacility
{
public:
    DroppingFacility(std::shared_ptr<SerialFacility> inner, quint8 command) : inner_(std::move(inner)), command_(command) {}

    QStringList list_ports() override { return inner_->list_ports(); }
    std::unique_ptr<SerialLink> open(const QString& name, std::chrono::milliseconds read_timeout) override
    {
        std::unique_ptr<SerialLink> link = inner_->open(name, read_timeout);
        return link ? std::make_unique<Link>(std::move(link), command_) : nullptr;
    }
    void sleep(std::chrono::milliseconds duration) override { inner_->sleep(duration); }

private:
    class Link : public SerialLink
    {
    public:
        Link(std::unique_ptr<SerialLink> inner, quint8 command) : inner_(std::move(inner)), command_(command) {}
        bool write(const QByteArray& bytes) override { return inner_->write(bytes); }
        bool read(int n, QByteArray* out) override { return drop(inner_->read(n, out), out, 0); }
        bool read_frame(int n, std::chrono::milliseconds wait, QByteArray* out) override
        {
            const int had = int(out->size());
            return drop(inner_->read_frame(n, wait, out), out, had);
        }
        bool discard_input() override { return inner_->discard_input(); }
        void set_read_timeout(std::chrono::milliseconds timeout) override { inner_->set_read_timeout(timeout); }
        void close() override { inner_->close(); }
        void hand_over(QThread* owner) override { inner_->hand_over(owner); }

    private:
        bool drop(bool ok, QByteArray* out, int had)
        {
            if (ok && boxlink::reply_accepted(boxlink::dehead(out->mid(had)), command_))
                out->truncate(had);
            return ok;
        }
        std::unique_ptr<SerialLink> inner_;
        quint8 command_;
    };

    std::shared_ptr<SerialFacility> inner_;
    quint8 command_;
};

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
    // misbehaving by `faults`, the worker losing the replies to `dropped` it
    // reads (0: none).
    retry::Try update(const QStringList& faults, quint8 dropped = 0);

    QTemporaryDir dir;
};

retry::Try TestRetry::update(const QStringList& faults, quint8 dropped)
{
    const QString image = testimage::write_file(dir.filePath("small.bin"), testbox::image(blocks));
    boxsim::PtyBox box(testbox::config(faults));
    if (!box.start())
        qFatal("%s", qPrintable(box.error()));
    const auto line = testline::recording({box.device()});
    WorkerRun run(image, dropped ? std::shared_ptr<SerialFacility>(std::make_shared<DroppingFacility>(line, dropped))
                                 : std::shared_ptr<SerialFacility>(line));
    const bool ended = run.go();
    return retry::of_worker(run, ended, run.result() == 100, {&box}, line->record());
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
// nothing late, or a worker that drops the replies it read: the run that
// meets it fails at its first try, whichever it is; a helper that tried again
// blind, or took a request sent again long after its answer for a late line,
// would pass all three.
void TestRetry::one_in_three_fault_fails_every_time_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("dropped"); // the command whose replies the faulty worker drops; 0: a sound worker
    QTest::addColumn<int>("struck");

    QTest::newRow("a box lost, first run") << QStringList{"test:silent"} << 0 << 0;
    QTest::newRow("a box lost, third run") << QStringList{"test:silent"} << 0 << 2;
    QTest::newRow("a block refused, second run") << QStringList{"write:refuse@block=2"} << 0 << 1;
    QTest::newRow("a worker drops the identity replies it read, second run")
        << QStringList{} << int(boxlink::cmd_info) << 1;
}

void TestRetry::one_in_three_fault_fails_every_time()
{
    QFETCH(QStringList, faults);
    QFETCH(int, dropped);
    QFETCH(int, struck);
    for (int run = 0; run < 3; ++run) {
        const retry::Verdict v = retry::until_done(QStringLiteral("run %1").arg(run + 1), [&](int attempt) {
            const bool strikes = run == struck && attempt == 1;
            return update(strikes ? faults : QStringList(), strikes ? quint8(dropped) : 0);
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

namespace {

// The host's record of one line: the request for `command` written at
// `sent` ms, then reads of the line, each from..to ms returning `returned`
// bytes.
retry::HostLine::Op host_write(quint8 command, int sent)
{
    retry::HostLine::Op op;
    op.write = true;
    op.port = QStringLiteral("line");
    op.began = op.ended = std::chrono::milliseconds(sent);
    op.bytes = boxlink::adhead(boxlink::lay_out_frame(boxlink::addr_box, command, QByteArray()));
    return op;
}

retry::HostLine::Op host_read(int from, int to, int returned)
{
    retry::HostLine::Op op;
    op.port = QStringLiteral("line");
    op.began = std::chrono::milliseconds(from);
    op.ended = std::chrono::milliseconds(to);
    op.bytes = QByteArray(returned, '\x21');
    return op;
}

} // namespace

// What the box's record says of its line, alone and beside the host's record
// of its reads: evidence of a late line only where the host could not have
// seen an answer in its read window.
void TestRetry::reads_the_record_data()
{
    using boxlink::cmd_boot_entry;
    using boxlink::cmd_info;
    using boxlink::cmd_test;
    using Ops = std::vector<retry::HostLine::Op>;
    const int window = int(updateplan::link_timeout.count());
    QTest::addColumn<std::vector<boxsim::Frame>>("frames");
    QTest::addColumn<bool>("recorded"); // the host's record is given
    QTest::addColumn<retry::HostLine>("host");
    QTest::addColumn<QString>("evidence"); // a piece of it; empty: none

    const boxsim::Frame boot = framed(cmd_boot_entry, 0, 1, 0);
    const retry::HostLine unrecorded;
    QTest::newRow("answered in time, once")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 10, 11, 1)} << false << unrecorded << "";
    QTest::newRow("reply past the read window")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 10, 10 + window + 1, 1)} << false << unrecorded
        << "past the host's";
    QTest::newRow("sent again long after its answer, the host's reads unrecorded")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 10, 11, 1), framed(cmd_info, 11 + window, 12 + window, 2)}
        << false << unrecorded << "";
    QTest::newRow("sent again at once, an answer refused")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 10, 11, 1), framed(cmd_info, 12, 13, 2)} << false
        << unrecorded << "";
    QTest::newRow("sent again, both in one read")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 90, 90, 1), framed(cmd_info, 90, 90, 1)} << false
        << unrecorded << "the same again came together";
    QTest::newRow("probes again outside the boot loader")
        << std::vector<boxsim::Frame>{framed(cmd_test, 0, 1, 0), framed(cmd_test, 900, 901, 1), boot} << false
        << unrecorded << "";
    QTest::newRow("probe answered, the host went no further")
        << std::vector<boxsim::Frame>{framed(cmd_test, 0, 1, 0)} << false << unrecorded << "went no further";

    const std::vector<boxsim::Frame> sent_again{boot, framed(cmd_info, 10, 11, 1),
                                                framed(cmd_info, 11 + window, 12 + window, 2)};
    QTest::newRow("sent again long after its answer, which the host's read returned")
        << sent_again << true
        << retry::HostLine{Ops{host_write(cmd_info, 9), host_read(9, 9 + window, 18), host_write(cmd_info, 10 + window),
                               host_read(10 + window, 10 + 2 * window, 18)}}
        << "";
    QTest::newRow("answered after the host's window had closed")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 90, 91, 1), framed(cmd_info, 120, 121, 2)} << true
        << retry::HostLine{Ops{host_write(cmd_info, 9), host_read(9, 9 + window, 0), host_write(cmd_info, 119),
                               host_read(119, 121, 18)}}
        << "after the host's read window for it had closed (sent at 9 ms, 1 reads to 79 ms, 0 bytes returned)";
    QTest::newRow("sent twice with no read between, both in one read")
        << std::vector<boxsim::Frame>{boot, framed(cmd_info, 90, 90, 1), framed(cmd_info, 90, 90, 1)} << true
        << retry::HostLine{Ops{host_write(cmd_info, 9), host_write(cmd_info, 10), host_read(10, 90, 36)}} << "";
    QTest::newRow("probe answered in the host's window, the host went no further")
        << std::vector<boxsim::Frame>{framed(cmd_test, 0, 1, 0)} << true
        << retry::HostLine{Ops{host_write(cmd_test, 0), host_read(0, 1, 7)}} << "";
}

void TestRetry::reads_the_record()
{
    QFETCH(std::vector<boxsim::Frame>, frames);
    QFETCH(bool, recorded);
    QFETCH(retry::HostLine, host);
    QFETCH(QString, evidence);
    const QStringList found = retry::late_line(frames, QStringLiteral("box"), recorded ? &host : nullptr);
    if (evidence.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found.join("; ")));
    else
        QVERIFY2(found.size() == 1 && found.first().contains(evidence), qPrintable(found.join("; ")));
}

QTEST_GUILESS_MAIN(TestRetry)
#include "tst_retry.moc"
