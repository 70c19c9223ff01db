/*
 * Runs the benchmark's own executable again as a child process and turns the name=value lines it
 * prints into a Probe. run_probe builds the child's environment and arguments, waits for it to
 * end, then reads both output streams and settles on one error text. Figures are looked up
 * afterwards through num and span, where -1 stands for a missing mark.
 */
#include "windowbench.h"

#include "procstats.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace windowbench {

qint64 Probe::num(const QString& key) const
{
    bool ok = false;
    // A missing key yields an empty string, which fails to parse just as text does, so both come
    // out as -1.
    const qint64 v = values.value(key).toLongLong(&ok);
    return ok ? v : -1;
}

qint64 Probe::span(const QString& from, const QString& to) const
{
    const qint64 a = num(from), b = num(to);
    return a < 0 || b < 0 ? -1 : b - a;
}

bool display_available()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

Probe run_probe(const QString& port, int timeout_ms, const QStringList& extra_env, bool bare)
{
    Probe probe;
    QProcess child;
    // Qt warns on stderr when it has no runtime directory (root under xvfb-run).
    QTemporaryDir runtime_dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime_dir.isValid())
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir.path());
    // Applied last, so a setting here overrides the inherited environment and the runtime
    // directory above. "A=b=c" sets A to "b=c"; an entry without a name or without '=' is skipped.
    for (const QString& setting : extra_env) {
        const int eq = setting.indexOf(QLatin1Char('='));
        if (eq > 0)
            env.insert(setting.left(eq), setting.mid(eq + 1));
    }
    child.setProcessEnvironment(env);
    QStringList args{QString::fromLatin1(probe_flag)};
    if (bare)
        args << QString::fromLatin1(bare_flag);
    if (!port.isEmpty())
        args << QString::fromLatin1(port_flag) << port;
    // Read as late as possible, so that spans from this mark cover the process creation and little
    // of the parent's own work.
    const qint64 spawned = procstats::monotonic_ns();
    args << QString::fromLatin1(spawned_flag) << QString::number(spawned);
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForStarted()) {
        probe.error = QStringLiteral("window probe did not start: %1").arg(child.errorString());
        return probe;
    }
    // After a timeout the output is still read, so the marks printed before the kill are kept
    // beside the error.
    if (!child.waitForFinished(timeout_ms)) {
        child.kill();
        child.waitForFinished();
        probe.error = QStringLiteral("window probe did not finish within %1 s").arg(timeout_ms / 1000);
    }
    // Anything the window said on stderr (a Qt warning, say) is passed on.
    const QList<QByteArray> err = child.readAllStandardError().split('\n');
    for (const QByteArray& line : err) {
        if (!line.isEmpty())
            std::fprintf(stderr, "window probe: %s\n", line.constData());
    }
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            probe.values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    // The checks run from the most specific cause to the most general, and the first error set
    // stays. The last one catches a child that ended without printing done=1.
    if (probe.error.isEmpty() && child.exitCode() != 0)
        probe.error = QStringLiteral("window probe exited with %1").arg(child.exitCode());
    if (probe.error.isEmpty() && probe.values.contains(QStringLiteral("error")))
        probe.error = probe.values.value(QStringLiteral("error"));
    if (probe.error.isEmpty() && probe.num(QStringLiteral("done")) != 1)
        probe.error = QStringLiteral("window probe ended early");
    return probe;
}

} // namespace windowbench
