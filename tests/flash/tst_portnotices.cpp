// The system's notices of ports coming and going, on the real system: named
// ports' links in a temporary folder made, re-pointed and removed (inotify),
// a watch on them that sees a link away for half a second as away, and udev's
// monitor, as far as a daemon here can show it: told of a tty's add, change
// and remove that udevadm asks the kernel for, paused while no daemon runs
// and used again as one does, and told to read again when the daemon was
// restarted between two of its checks.
#include "portnotices.h"
#include "ports.h"
#include "virtualclock.h"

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

#include <grp.h>
#include <sys/wait.h>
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

std::unique_ptr<PortNotices> system_notices(std::shared_ptr<WatchClock> clock, QString* why)
{
    PortNotices::Wanted wanted;
    wanted.system = true;
    wanted.clock = std::move(clock);
    return PortNotices::make(wanted, why);
}

// Asks the kernel to announce `action` for `tty` (udevadm trigger): nothing
// is made or removed, but udev's daemon runs and tells its monitors as for
// a real device. True once `notices` are told of it.
bool told(PortNotices& notices, const QString& tty, const char* action)
{
    QSignalSpy changed(&notices, &PortNotices::changed);
    QProcess trigger;
    trigger.start(UdevDaemon::udevadm(), {QStringLiteral("trigger"), QStringLiteral("--action=") + action,
                                          QStringLiteral("/sys/class/tty/") + tty});
    if (!trigger.waitForFinished() || trigger.exitCode() != 0) {
        qWarning("udevadm trigger: %s", trigger.readAllStandardError().constData());
        return false;
    }
    return changed.wait(notice_patience_ms);
}

// What the notices of the system's ports say of udev's daemon to a user who
// may not connect to its socket (only root may): made in a child process
// that runs as nobody. "none: WHY" when none are made.
QString paused_as_nobody()
{
    int out[2];
    if (::pipe(out) != 0)
        return QStringLiteral("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        constexpr uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        QString why;
        const auto notices = system_notices(nullptr, &why);
        const QByteArray said = (notices ? notices->paused() : QStringLiteral("none: ") + why).toUtf8();
        const bool written = ::write(out[1], said.constData(), size_t(said.size())) == said.size();
        ::_exit(written ? 0 : 3); // nothing of this process's own is torn down in the child
    }
    ::close(out[1]);
    QByteArray said;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, int(n));
    ::close(out[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("the child failed (%1)").arg(status);
    return QString::fromUtf8(said);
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
    void udev_notices_follow_the_daemon();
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

void TestPortNotices::udev_notices_follow_the_daemon()
{
    // Real uevents for a tty through a real udev daemon, which the test
    // starts, stops and starts again under a watch where none runs (the
    // machine's own is only listened to). The notices' checks after the
    // daemon go by a clock the test moves, each check exactly where the
    // test puts it; a check runs inside advance_to(), so what it says is
    // there as that returns, before the monitor's own notices can be read.
    // One test at a time starts and stops a daemon (the suite may run in
    // several builds at once).
    QLockFile one_at_a_time(QDir::temp().filePath("kest-udevd-test.lock"));
    QVERIFY(one_at_a_time.tryLock(120000));
    QStringList ttys = QDir("/sys/class/tty").entryList({"ttyS*"}, QDir::Dirs | QDir::System);
    if (ttys.isEmpty())
        ttys = QDir("/sys/class/tty").entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    if (ttys.isEmpty())
        QSKIP("no tty in /sys/class/tty to ask a change of");
    const QString tty = ttys.constFirst();
    const bool root = ::geteuid() == 0;
    auto clock = std::make_shared<VirtualClock>();
    qint64 next_check = 10000; // the notices' checks: every 10 s from when they are made
    UdevDaemon daemon;
    QString why;
    if (!daemon.runs()) {
        // Missing: paused, saying why; a daemon started later is heard from
        // the next check on.
        const auto missing = system_notices(clock, &why);
        QVERIFY2(missing, qPrintable(why));
        QCOMPARE(missing->paused(), QStringLiteral("no udev daemon is running"));
        if (!daemon.start(&why))
            QSKIP(qPrintable("only a missing daemon is checked: " + why));
        QSignalSpy resumed(missing.get(), &PortNotices::resumed);
        clock->advance_to(next_check);
        QCOMPARE(resumed.count(), 1);
        QCOMPARE(resumed.constFirst().constFirst().toString(), QStringLiteral("a udev daemon runs now"));
        QCOMPARE(missing->paused(), QString());
        QVERIFY(told(*missing, tty, "change"));
    }
    // Seen by a user who may not connect to the daemon's socket too.
    if (root)
        QCOMPARE(paused_as_nobody(), QString());

    const qint64 made = clock->now_ms();
    auto notices = system_notices(clock, &why);
    QVERIFY2(notices, qPrintable(why));
    QCOMPARE(notices->paused(), QString());
    PortWatch watch(std::make_shared<const SystemPorts>(QStringList(), QList<UsbMatch>()), clock);
    QStringList said;
    connect(&watch, &PortWatch::said, this, [&said](const QString& text) { said << text; });
    watch.start();
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.constFirst().startsWith("watching the system's serial ports; "), qPrintable(said.constFirst()));
    QSignalSpy stopped(notices.get(), &PortNotices::stopped);
    QSignalSpy resumed(notices.get(), &PortNotices::resumed);
    QSignalSpy failed(notices.get(), &PortNotices::failed);
    // The machine's own daemon: a change only, which its rules take as
    // udevadm trigger's default does; ours has no rules, and may be told of
    // a tty added and removed as well.
    for (const char* action : daemon.ours() ? std::vector<const char*>{"add", "change", "remove"}
                                            : std::vector<const char*>{"change"}) {
        QVERIFY2(told(*notices, tty, action), action);
        qInfo("told of %s %s through udev's daemon", action, qPrintable(tty));
    }
    QCOMPARE(failed.count(), 0);
    if (!daemon.ours())
        return; // the machine's own daemon is not stopped for a test

    // Stopped mid-watch: seen at the next check; the watch polls and says so, once.
    next_check = made + 10000;
    daemon.stop();
    clock->advance_to(next_check);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.constFirst().constFirst().toString(), QStringLiteral("the udev daemon stopped"));
    QCOMPARE(notices->paused(), QStringLiteral("the udev daemon stopped"));
    if (root)
        QCOMPARE(paused_as_nobody(), QStringLiteral("no udev daemon is running"));
    clock->advance_to(next_check + 5000);
    QCOMPARE(said.mid(1), QStringList{"looking at the ports every 0.5 s: the udev daemon stopped"});

    // Back: heard again from the next check on; said once.
    QVERIFY2(daemon.start(&why), qPrintable(why));
    next_check += 10000;
    clock->advance_to(next_check);
    QCOMPARE(resumed.count(), 1);
    QCOMPARE(resumed.constFirst().constFirst().toString(), QStringLiteral("the udev daemon is back"));
    QCOMPARE(notices->paused(), QString());
    QVERIFY(told(*notices, tty, "add"));
    clock->advance_to(next_check + 5000);
    const QString back = "looking at the ports when the system tells of a change: the udev daemon is back";
    QCOMPARE(said.mid(1), QStringList({"looking at the ports every 0.5 s: the udev daemon stopped", back}));

    // Restarted between two checks, with a tty added while none ran, which
    // no one is told of: the check that finds another daemon says to read
    // the list again, and no more; the monitor hears the new daemon.
    daemon.stop();
    QProcess trigger;
    trigger.start(UdevDaemon::udevadm(), {"trigger", "--action=add", "/sys/class/tty/" + tty});
    QVERIFY(trigger.waitForFinished());
    QVERIFY2(daemon.start(&why), qPrintable(why));
    QSignalSpy changed(notices.get(), &PortNotices::changed);
    next_check += 10000;
    clock->advance_to(next_check);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(resumed.count(), 1);
    QVERIFY(told(*notices, tty, "add"));
    clock->advance_to(next_check + 5000);
    QCOMPARE(said.size(), 3);
    QCOMPARE(failed.count(), 0);
}

QTEST_GUILESS_MAIN(TestPortNotices)
#include "tst_portnotices.moc"
