// The system's notices of ports coming and going, on the real system: named
// ports' links in a temporary folder made, re-pointed and removed (inotify),
// a watch on them that sees a link away for half a second as away, and udev's
// monitor, as far as a daemon here can show it: made only where a daemon
// runs, told of a tty's change that udevadm asks the kernel for, and
// falling back when the daemon stops.
#include "portnotices.h"
#include "ports.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace {

constexpr int notice_patience_ms = 5000; // real time, on a busy machine

// Points `link` at `target` as udev re-points a by-id link: a fresh link
// renamed over the old one, so that the name is never absent.
bool repoint(const QString& target, const QString& link)
{
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) && ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0;
}

std::unique_ptr<PortNotices> notices_of(const QStringList& names)
{
    PortNotices::Wanted wanted;
    wanted.names = names;
    QString why;
    auto notices = PortNotices::make(wanted, &why);
    if (!notices)
        qWarning("no notices: %s", qPrintable(why));
    return notices;
}

// udev's daemon for a test: the machine's where one runs, else one of the
// test's own where it may start one (root, unshare, systemd-udevd), with no
// rules and in a mount namespace of its own, so that it changes nothing on
// this machine's devices. Ours is stopped as the test ends, and the runtime
// folder it made removed.
class UdevDaemon
{
public:
    ~UdevDaemon() { stop(); }

    bool runs() const { return ping(); }
    bool start(QString* why)
    {
        const QString udevd = QStandardPaths::findExecutable("systemd-udevd", {"/lib/systemd", "/usr/lib/systemd"});
        const QString unshare = QStandardPaths::findExecutable("unshare");
        if (udevd.isEmpty() || udevadm().isEmpty() || unshare.isEmpty()) {
            *why = QStringLiteral("no systemd-udevd, udevadm or unshare here (scripts/deps.sh udev)");
            return false;
        }
        if (::geteuid() != 0) {
            *why = QStringLiteral("only root may start a udev daemon");
            return false;
        }
        made_runtime = !QFileInfo::exists(QLatin1String(runtime));
        process.start(unshare, {"--mount", "--propagation", "private", "sh", "-c",
                                "mount -t tmpfs tmpfs /lib/udev/rules.d && mount -t tmpfs tmpfs /etc/udev/rules.d "
                                "&& exec \"$0\"", udevd});
        if (!process.waitForStarted() || !QTest::qWaitFor([this] { return ping() || process.state() != QProcess::Running; }, 10000)
            || !ping()) {
            *why = QStringLiteral("the udev daemon did not start: %1").arg(QString::fromLocal8Bit(process.readAll()));
            stop();
            return false;
        }
        return true;
    }
    bool ours() const { return process.state() == QProcess::Running; }
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(10000);
        }
        if (made_runtime && process.state() == QProcess::NotRunning)
            QDir(QLatin1String(runtime)).removeRecursively();
        made_runtime = false;
    }
    static QString udevadm() { return QStandardPaths::findExecutable("udevadm"); }

private:
    static bool ping()
    {
        if (udevadm().isEmpty())
            return false;
        QProcess ping;
        ping.start(udevadm(), {"control", "--ping", "--timeout=1"});
        return ping.waitForFinished() && ping.exitStatus() == QProcess::NormalExit && ping.exitCode() == 0;
    }
    static constexpr char runtime[] = "/run/udev"; // the daemon's control socket and data
    QProcess process;
    bool made_runtime = false;
};

std::unique_ptr<PortNotices> system_notices(QString* why)
{
    PortNotices::Wanted wanted;
    wanted.system = true;
    return PortNotices::make(wanted, why);
}

} // namespace

class TestPortNotices : public QObject
{
    Q_OBJECT

private slots:
    void a_named_link_data();
    void a_named_link();
    void others_in_its_folder_say_nothing();
    void a_link_away_half_a_second_is_seen_away_data();
    void a_link_away_half_a_second_is_seen_away();
    void udev_notices_only_with_a_daemon();
};

void TestPortNotices::a_named_link_data()
{
    // Each step, from a folder that does not exist yet: what the test does,
    // and each is told of.
    QTest::addColumn<QString>("step");
    QTest::newRow("its folder made") << "mkdir";
    QTest::newRow("the link made") << "link";
    QTest::newRow("the link re-pointed in place") << "repoint";
    QTest::newRow("the link removed") << "remove";
    QTest::newRow("its folder removed") << "rmdir";
}

void TestPortNotices::a_named_link()
{
    QFETCH(QString, step);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("by-id");
    const QString link = folder + "/usb-Tovra_Kest-if00";
    const QString target = dir.filePath("tty0");
    const QString other = dir.filePath("tty1");
    QVERIFY(QFile(target).open(QIODevice::WriteOnly));
    QVERIFY(QFile(other).open(QIODevice::WriteOnly));
    const auto take = [&](const QString& what) {
        if (what == "mkdir")
            return QDir().mkdir(folder);
        if (what == "link")
            return QFile::link(target, link);
        if (what == "repoint")
            return repoint(other, link);
        if (what == "remove")
            return QFile::remove(link);
        return QDir().rmdir(folder);
    };
    // Every step before this one, taken before the notices are made.
    const QStringList steps = {"mkdir", "link", "repoint", "remove", "rmdir"};
    for (const QString& before : steps.mid(0, steps.indexOf(step)))
        QVERIFY2(take(before), qPrintable(before));
    const auto notices = notices_of({link});
    QVERIFY(notices);
    QSignalSpy changed(notices.get(), &PortNotices::changed);
    QSignalSpy failed(notices.get(), &PortNotices::failed);
    QVERIFY(take(step));
    QVERIFY(changed.wait(notice_patience_ms));
    QCOMPARE(failed.count(), 0);
}

void TestPortNotices::others_in_its_folder_say_nothing()
{
    // A busy folder such as /tmp: only the watched name's changes are told.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("slot0");
    const auto notices = notices_of({link});
    QVERIFY(notices);
    QSignalSpy changed(notices.get(), &PortNotices::changed);
    for (int i = 0; i < 20; ++i) {
        QFile file(dir.filePath(QStringLiteral("other%1").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(file.remove());
    }
    QVERIFY(QDir().mkdir(dir.filePath("slot0.d")));
    // What the folder's notices hold is read once the event loop runs; the
    // watched name's own change after them shows they were all read.
    QVERIFY(QFile::link(dir.filePath("nowhere"), link));
    QVERIFY(changed.wait(notice_patience_ms));
    QTest::qWait(100);
    QCOMPARE(changed.count(), 1);
}

void TestPortNotices::a_link_away_half_a_second_is_seen_away_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("watch waiting") << false;
    // Its thread held up while the link was away: the notices of its going
    // and coming wait together, and the list read after them finds it there.
    QTest::newRow("watch busy all the while") << true;
}

void TestPortNotices::a_link_away_half_a_second_is_seen_away()
{
    // A box's link removed and made again half a second later, as a box
    // that restarts does: the watch is told it went, so it sees the name
    // gone and back, and announces it again a settle time later.
    QFETCH(bool, busy);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("slot0");
    const QString target = dir.filePath("tty0");
    QVERIFY(QFile(target).open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(target, link));
    PortWatch watch(std::make_shared<const SystemPorts>(QStringList{link}, QList<UsbMatch>()));
    QVector<qint64> appeared; // each appearance's settle time
    connect(&watch, &PortWatch::appeared, this, [&appeared](const PresentPort&, qint64 settled) { appeared << settled; });
    QSignalSpy gone(&watch, &PortWatch::gone);
    QSignalSpy said(&watch, &PortWatch::said);
    watch.start();
    QTRY_COMPARE_WITH_TIMEOUT(appeared.size(), 1, notice_patience_ms);
    QVERIFY(QFile::remove(link));
    if (busy) {
        QThread::msleep(500);
    } else {
        QElapsedTimer away;
        away.start();
        // Made again half a second after it went, or once the watch has seen
        // it gone if that took longer on a busy machine: either way an
        // absence of at least half a second that the watch was told of.
        QVERIFY(gone.wait(notice_patience_ms));
        QTest::qWait(int(std::max<qint64>(0, 500 - away.elapsed())));
    }
    QVERIFY(QFile::link(target, link));
    QTRY_COMPARE_WITH_TIMEOUT(appeared.size(), 2, notice_patience_ms);
    QCOMPARE(gone.count(), 1);
    QCOMPARE(gone.constFirst().constFirst().toString(), link);
    QVERIFY(appeared.constLast() >= PortWatch::settle_time.count());
    // It waited for notices: it never said it looks on a timer.
    for (const QList<QVariant>& line : said)
        QVERIFY2(!line.constFirst().toString().startsWith("looking at the ports every"), qPrintable(line.constFirst().toString()));
}

void TestPortNotices::udev_notices_only_with_a_daemon()
{
    // A udev daemon cannot make tty devices here; what can be shown is that
    // notices of the system's ports are had only while a daemon listens,
    // that a change the kernel announces for a tty (udevadm trigger) reaches
    // them through the daemon, and that they stop, said, when it stops.
    // One test at a time starts and stops a daemon (the suite may run in
    // several builds at once).
    QLockFile one_at_a_time(QDir::temp().filePath("kest-udevd-test.lock"));
    QVERIFY(one_at_a_time.tryLock(120000));
    UdevDaemon daemon;
    QString why;
    if (!daemon.runs()) {
        QVERIFY(!system_notices(&why));
        QCOMPARE(why, QStringLiteral("no udev daemon is running"));
        if (!daemon.start(&why))
            QSKIP(qPrintable("only a missing daemon is checked: " + why));
    }
    auto notices = system_notices(&why);
    QVERIFY2(notices, qPrintable(why));
    QStringList ttys = QDir("/sys/class/tty").entryList({"ttyS*"}, QDir::Dirs | QDir::System);
    if (ttys.isEmpty())
        ttys = QDir("/sys/class/tty").entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    if (ttys.isEmpty())
        QSKIP("no tty in /sys/class/tty to ask a change of");
    QSignalSpy changed(notices.get(), &PortNotices::changed);
    QSignalSpy failed(notices.get(), &PortNotices::failed);
    QProcess trigger;
    trigger.start(UdevDaemon::udevadm(),
                  {"trigger", "--action=change", "--subsystem-match=tty", "--sysname-match=" + ttys.constFirst()});
    QVERIFY(trigger.waitForFinished());
    QVERIFY2(trigger.exitCode() == 0, trigger.readAllStandardError().constData());
    QVERIFY(changed.wait(notice_patience_ms));
    qInfo("told of a change of %s through udev's daemon", qPrintable(ttys.constFirst()));
    QCOMPARE(failed.count(), 0);
    if (!daemon.ours())
        return; // the machine's own daemon is not stopped for a test
    daemon.stop();
    QVERIFY(failed.wait(15000));
    QCOMPARE(failed.constFirst().constFirst().toString(), QStringLiteral("the udev daemon stopped"));
    QCOMPARE(failed.count(), 1);
}

QTEST_GUILESS_MAIN(TestPortNotices)
#include "tst_portnotices.moc"
