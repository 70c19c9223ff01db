// kest-flash run as root, as a station's service runs, with its outputs in a
// folder that another user may write: links planted at the metrics file's
// name, at the log names kest-flash would give the next seconds' logs, and in
// place of a live log. Nothing outside the folder changes, and the outputs
// are whole inside it, readable by everyone whatever the umask.
#include "boxlink.h"
#include "clitools.h"
#include "sanitizerexit.h"
#include "testbox.h"
#include "testimage.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace clitools;

namespace {

enum class Plant { metrics_at_start, metrics_mid_run, foreseen_log_names, live_log_swapped };

// What is outside the folder: every name, and each file's bytes and mode.
QStringList outside_state(const QString& dir)
{
    QStringList state;
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                         | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(info.filePath());
        struct stat st{};
        ::lstat(QFile::encodeName(info.filePath()).constData(), &st);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        state << QStringLiteral("%1 %2 %3").arg(info.fileName()).arg(st.st_mode & 07777, 0, 8)
                     .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    }
    return state;
}

int mode_of(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool is_link(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

Q_DECLARE_METATYPE(Plant)

class TestFlashHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void planted_links_data();
    void planted_links();

private:
    // A link planted by the other user, owned by them.
    bool plant(const QString& target, const QString& link) const;

    uid_t other_uid = 65534;
    gid_t other_gid = 65534;
};

void TestFlashHostile::initTestCase()
{
    if (::geteuid() != 0) {
        if (qgetenv("CI") == "true")
            QFAIL("CI runs the tests as root, which this test needs: it runs kest-flash as a station's service runs");
        QSKIP("not root: kest-flash is run here as a station's service runs, as root");
    }
    if (const passwd* nobody = ::getpwnam("nobody")) {
        other_uid = nobody->pw_uid;
        other_gid = nobody->pw_gid;
    }
}

bool TestFlashHostile::plant(const QString& target, const QString& link) const
{
    const QByteArray path = QFile::encodeName(link);
    return ::symlink(QFile::encodeName(target).constData(), path.constData()) == 0
        && ::lchown(path.constData(), other_uid, other_gid) == 0;
}

void TestFlashHostile::planted_links_data()
{
    QTest::addColumn<Plant>("planted");
    QTest::addColumn<QString>("said"); // on stderr, %1 the metrics file

    const QString replaced = QStringLiteral("kest-flash: the metrics file %1 was a symbolic link: replaced by the "
                                            "file itself, what it led to left as it was\n");
    QTest::newRow("link at the metrics file") << Plant::metrics_at_start << replaced;
    QTest::newRow("link at the metrics file, planted mid-run") << Plant::metrics_mid_run << replaced;
    QTest::newRow("links at the next seconds' log names") << Plant::foreseen_log_names << QString();
    QTest::newRow("live log swapped for a dangling link") << Plant::live_log_swapped << QString();
}

void TestFlashHostile::planted_links()
{
    QFETCH(Plant, planted);
    QFETCH(QString, said);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(QFile::setPermissions(base.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther));
    // Root's own, outside the folder: a file only root may read, and a name
    // where nothing must appear.
    const QString outside = base.filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    const QString secret = outside + "/secret";
    QVERIFY(testimage::write_file(secret, "root only\n") == secret);
    QVERIFY(QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString nothing = outside + "/made-by-kest-flash";
    const QStringList outside_before = outside_state(outside);

    // The folder another user may write, with the log folder in it.
    const QString shared = base.filePath("shared");
    const QString logs = shared + "/logs";
    QVERIFY(QDir().mkpath(logs));
    for (const QString& dir : {shared, logs}) {
        QCOMPARE(::chown(QFile::encodeName(dir).constData(), other_uid, other_gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    }
    const QString metrics = shared + "/kest.prom";
    const QByteArray four = testbox::image(4);
    const QString image = testimage::write_file(base.filePath("four.bin"), four);

    int planted_names = 0;
    if (planted == Plant::metrics_at_start)
        QVERIFY(plant(secret, metrics));
    if (planted == Plant::foreseen_log_names) {
        // Every name a one-box log would get in the next 20 s, half of them
        // to the root-only file, half to where nothing is.
        const QDateTime now = QDateTime::currentDateTime();
        for (int ms = 0; ms < 20000; ++ms) {
            const QString name = "kest-flash-" + now.addMSecs(ms).toString("yyyyMMdd-HHmmss-zzz") + ".log";
            QVERIFY(plant(ms % 2 ? nothing : secret, logs + "/" + name));
            ++planted_names;
        }
    }

    auto box = serve_box({}, {}, std::chrono::milliseconds(2000));
    QProcess p;
    const auto end_run = qScopeGuard([&p] {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
    });
    // The strictest umask: the outputs are still readable by everyone.
    const mode_t umask_before = ::umask(077);
    const retry::Try t = start_until(p, {"--port", box->device(), "--image", image, "--fast", "--log", logs,
                                         "--metrics", metrics},
                                     [&] { return box->count(boxlink::cmd_erase) >= 1; }, {box.get()});
    ::umask(umask_before);
    QVERIFY2(t.done, qPrintable(t.failure + "\n" + t.evidence.join('\n')));

    if (planted == Plant::metrics_mid_run) {
        QVERIFY(QFile::remove(metrics));
        QVERIFY(plant(secret, metrics));
    }
    if (planted == Plant::live_log_swapped) {
        const QStringList live = QDir(logs).entryList(QDir::Files);
        QCOMPARE(live.size(), 1);
        QVERIFY(QFile::remove(logs + "/" + live.constFirst()));
        QVERIFY(plant(nothing, logs + "/" + live.constFirst()));
    }

    QVERIFY(p.waitForFinished(60000));
    if (sanitizerexit::reported(p))
        return;
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    qInfo("said: %s", qPrintable(err.isEmpty() ? QStringLiteral("(nothing)") : err.trimmed()));
    const bool updated = testbox::updated(box->state(), four);
    QCOMPARE(p.exitCode(), updated ? 0 : 1);

    // Nothing outside the folder changed, and nothing was made there.
    QCOMPARE(outside_state(outside), outside_before);
    QVERIFY(!QFileInfo::exists(nothing));

    // The metrics file whole in the folder, a file of its own, readable by all.
    QVERIFY(!is_link(metrics));
    QCOMPARE(mode_of(metrics), 0644);
    const QString counts = read_text(metrics);
    QVERIFY2(counts.contains(QStringLiteral("kest_flash_updates_total{result=\"complete\"} %1\n").arg(int(updated)))
                 && counts.contains("kest_flash_boxes_updating 0\n"), qPrintable(counts));
    QCOMPARE(QDir(shared).entryList(QDir::Files | QDir::System | QDir::Hidden), QStringList{"kest.prom"});

    // The log whole in its folder, beside every link left as it was.
    QStringList made;
    int links = 0;
    for (const QFileInfo& info : QDir(logs).entryInfoList(QDir::Files | QDir::System)) {
        if (is_link(info.filePath())) {
            ++links;
            QVERIFY(info.symLinkTarget() == secret || info.symLinkTarget() == nothing);
        } else {
            made << info.fileName();
        }
    }
    QCOMPARE(made.size(), 1);
    qInfo("log: %s", qPrintable(made.constFirst()));
    const QString log = logs + "/" + made.constFirst();
    QCOMPARE(mode_of(log), 0644);
    const QStringList text = lines(read_text(log));
    QVERIFY2(!text.isEmpty() && text.constFirst().endsWith(" port " + box->device()), qPrintable(text.join('\n')));
    if (updated)
        QVERIFY2(text.constLast().endsWith(" update complete"), qPrintable(text.constLast()));
    if (planted == Plant::foreseen_log_names) {
        // Its name was foreseen and taken: it was made under another.
        QCOMPARE(links, planted_names);
        const QRegularExpressionMatch m =
            QRegularExpression("^(kest-flash-\\d{8}-\\d{6}-\\d{3})-[a-z0-9]{6}\\.log$").match(made.constFirst());
        QVERIFY2(m.hasMatch(), qPrintable(made.constFirst()));
        QVERIFY(is_link(logs + "/" + m.captured(1) + ".log"));
    } else {
        QCOMPARE(links, planted == Plant::live_log_swapped ? 1 : 0);
    }

    QCOMPARE(err, said.contains("%1") ? said.arg(metrics) : said);
}

QTEST_GUILESS_MAIN(TestFlashHostile)
#include "tst_flashhostile.moc"
