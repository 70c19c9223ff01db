/*
 * Runs kest-flash as a child process against emulated boxes and turns each run into a verdict for
 * the retry logic. A try goes through serve_box(), which notes each box in the shared list
 * `served`, then run_flash_quietly(), then the judging of the run's events from its JSON lines or
 * its log files. The list holds plain pointers and is emptied before each try and after the last,
 * so the boxes must live until their try has been judged. start_until() serves tests that need the
 * program still running, and takes its boxes as an argument instead.
 */
#include "clitools.h"

#include "eventrules.h"
#include "boxlink.h"
#include "retry.h"
#include "sanitizerexit.h"
#include "testbox.h"
#include "testimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

namespace clitools {

namespace {

// The boxes served since the current try of run_flash_until began, whose
// records are its evidence; they live as long as the test holds them.
std::vector<const boxsim::PtyBox*> served;

// The rules kest-flash's --json events broke, each port's events judged as
// one update's (or verify pass's, in `mode`); a line that is no event is a
// broken rule too.
QStringList broken_json(const Run& r, updateplan::Mode mode)
{
    // Events of several ports may come interleaved, so they are sorted by port first; judged as
    // one stream they would seem out of order. Events without a port share the empty key.
    QMap<QString, eventrules::Events> by_port;
    for (const QString& line : lines(r.out)) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        if (!doc.isObject())
            return {QStringLiteral("not an event: ") + line};
        const QJsonObject o = doc.object();
        if (!o.value("event").isString())
            continue; // a station's summary
        // A missing or non-integer value becomes -1, not 0, because 0 is the value a failed run
        // ends with.
        by_port[o.value("port").toString()].append({o.value("event").toString(), o.value("value").toInt(-1)});
    }
    QStringList broken;
    for (auto it = by_port.cbegin(); it != by_port.cend(); ++it) {
        // The 0 says that the number of blocks is unknown here.
        for (const QString& rule : eventrules::broken_rules(it.value(), 0, mode))
            broken << (it.key().isEmpty() ? rule : it.key() + QStringLiteral(": ") + rule);
    }
    return broken;
}

// The rules the updates in kest-flash's --log files broke: each file is one
// box's, whose every update begins with a "port" line, and holds an event a
// line after the milliseconds it came at. A run that `updated` (it ended 0 or
// 1) left a log at least.
QStringList broken_logs(const QString& dir, updateplan::Mode mode, bool updated)
{
    // "  1532 write 55" gives the event ("write", 55). A line such as "1532 port /dev/pts/3" does
    // not match, as its last word is no number, and so only opens a new update.
    static const QRegularExpression event(QStringLiteral("^\\s*\\d+ (\\w+) (-?\\d+)$"));
    static const QRegularExpression update_begins(QStringLiteral("^\\s*\\d+ port "));
    QStringList broken;
    const QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    for (const QFileInfo& info : files) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            broken << info.fileName() + QStringLiteral(": cannot be read");
            continue;
        }
        QVector<eventrules::Events> updates;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // The second condition gives lines that come before any "port" line a list of their
            // own; without it updates.last() would be called on an empty vector.
            if (line.contains(update_begins) || updates.isEmpty())
                updates.append(eventrules::Events());
            const QRegularExpressionMatch m = event.match(line);
            if (m.hasMatch())
                updates.last().append({m.captured(1), m.captured(2).toInt()});
        }
        for (const eventrules::Events& events : updates) {
            for (const QString& rule : eventrules::broken_rules(events, 0, mode))
                broken << info.fileName() + QStringLiteral(": ") + rule;
        }
    }
    // A run that ended in another way may have stopped before it opened a log, so a missing one
    // counts only after exit code 0 or 1.
    if (files.isEmpty() && updated)
        broken << QStringLiteral("no log in ") + dir;
    return broken;
}

} // namespace

QString flash_path()
{
    return QStringLiteral(KEST_FLASH_PATH);
}

Run run_flash(const QStringList& arguments)
{
    const Run r = run_flash_quietly(arguments);
    sanitizerexit::reported(r.code, r.err);
    return r;
}

Run run_flash_quietly(const QStringList& arguments)
{
    QProcess p;
    p.start(flash_path(), arguments);
    Run r;
    // A program that does not start or overruns the time limit is killed and waited for, and the
    // untouched Run is returned: code -1, CrashExit and no output. Callers therefore see a hang as
    // a crash.
    if (!p.waitForStarted() || !p.waitForFinished(process_timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.status = p.exitStatus();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

Run run_flash_until(const std::function<QStringList()>& serve, const std::function<bool(const Run&)>& as_set)
{
    Run r;
    const retry::Verdict v = retry::until_done(QStringLiteral("kest-flash"), [&](int) {
        // Boxes of an earlier try may be gone once `serve` makes fresh ones, and their late lines
        // must not excuse this try.
        served.clear();
        QStringList arguments = serve();
        // Every run's events are judged: by its --json lines, or else by the
        // box logs it is asked to keep when the caller did not ask itself.
        const bool json = arguments.contains(QStringLiteral("--json"));
        // The directory is deleted with this object at the end of the try, so the logs have to be
        // judged inside this lambda.
        QTemporaryDir own_logs;
        const int log_at = arguments.indexOf(QStringLiteral("--log"));
        QString log_dir = log_at >= 0 ? arguments.value(log_at + 1) : QString();
        if (!json && log_dir.isEmpty()) {
            log_dir = own_logs.path();
            arguments << QStringLiteral("--log") << log_dir;
        }
        r = run_flash_quietly(arguments);
        retry::Try t;
        t.done = as_set(r);
        t.sanitizer = sanitizerexit::is_report(r.code);
        // This is also true for a run that was killed on the time limit, since its status is still
        // CrashExit.
        t.crashed = r.status != QProcess::NormalExit;
        t.failure = QStringLiteral("exit code %1, %2").arg(r.code).arg(r.err.trimmed());
        if (t.sanitizer || t.crashed)
            t.failure += QLatin1Char('\n') + r.err;
        const updateplan::Mode mode =
            arguments.contains(QStringLiteral("--verify")) ? updateplan::Mode::verify : updateplan::Mode::update;
        // A crashed run breaks off its events anywhere, so judging them would only add noise to
        // the crash.
        if (!t.crashed)
            t.broken = json ? broken_json(r, mode) : broken_logs(log_dir, mode, r.code == 0 || r.code == 1);
        for (const boxsim::PtyBox* box : served)
            t.evidence << retry::late_line(box->frames(), box->device());
        return t;
    });
    // The caller's boxes may be destroyed after this call, so no pointer to them is kept.
    served.clear();
    if (!v.passed)
        QTest::qFail(qPrintable(v.why), __FILE__, __LINE__);
    return r;
}

retry::Try start_until(QProcess& p, const QStringList& arguments, const std::function<bool()>& reached,
                       std::initializer_list<const boxsim::PtyBox*> boxes, int timeout_ms)
{
    retry::Try t;
    p.start(flash_path(), arguments);
    if (!p.waitForStarted()) {
        t.crashed = true;
        t.failure = QStringLiteral("kest-flash did not start");
        return t;
    }
    // The wait also stops when the program ends, so an early exit does not cost the whole time
    // limit. Its result is dropped because it cannot tell the two cases apart; the next line does.
    static_cast<void>(QTest::qWaitFor([&] { return reached() || p.state() == QProcess::NotRunning; }, timeout_ms));
    // Reaching the point is not enough: the caller goes on to work with a running program, so one
    // that got there and then ended is not done.
    t.done = p.state() != QProcess::NotRunning && reached();
    if (t.done)
        return t;
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        t.failure = QStringLiteral("kest-flash ran on, the awaited point not reached in %1 ms").arg(timeout_ms);
        t.crashed = true; // a hang
        return t;
    }
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    p.readAllStandardOutput();
    // An exit code means something only after a normal exit, so a crash is never taken for a
    // sanitizer's report.
    t.sanitizer = p.exitStatus() == QProcess::NormalExit && sanitizerexit::is_report(p.exitCode());
    t.crashed = p.exitStatus() != QProcess::NormalExit;
    t.failure = QStringLiteral("kest-flash ended early, exit code %1: %2").arg(p.exitCode()).arg(err.trimmed());
    for (const boxsim::PtyBox* box : boxes)
        t.evidence << retry::late_line(box->frames(), box->device());
    return t;
}

std::unique_ptr<boxsim::PtyBox> serve_box(const QStringList& faults, const QByteArray& identity,
                                          std::chrono::milliseconds erase_time, int vanish_after_blocks)
{
    boxsim::Config config = testbox::config(faults, identity);
    config.erase_time = erase_time;
    config.vanish_after_blocks = vanish_after_blocks;
    // The empty link means that the box gets no stable name.
    return serve_box(config, QString());
}

std::unique_ptr<boxsim::PtyBox> serve_box(const boxsim::Config& config, const QString& link,
                                          const QString& return_link)
{
    auto box = std::make_unique<boxsim::PtyBox>(config);
    box->set_link(link, return_link);
    // qFatal ends the whole test program, not just the running test.
    if (!box->start())
        qFatal("no pseudo-terminal: %s", qPrintable(box->error()));
    // The caller owns the box; the list only borrows it. A box served outside run_flash_until() is
    // listed too, but the next try clears the list before reading it.
    served.push_back(box.get());
    return box;
}

QStringList lines(const QString& text)
{
    // Skipping empty parts means that the newline ending the output yields no extra line, and that
    // empty output yields an empty list.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool send_signal(const QProcess& p, int signal)
{
    const qint64 pid = p.processId();
    // True says that the signal was sent, not that the program has acted on it.
    return p.state() == QProcess::Running && pid > 0 && ::kill(pid_t(pid), signal) == 0;
}

} // namespace clitools
