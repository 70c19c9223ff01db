/*
 * Measures time, memory and open files of this process or another one, and describes the machine,
 * from Linux's clocks, /proc and system calls. The memory readers all go through field_kib(),
 * which picks one line out of a status file. Nothing is cached, so each call is a fresh reading.
 * Clock and memory readers give -1 on failure, so that it cannot pass for a reading of 0.
 */
#include "procstats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <ctime>

#include <sys/utsname.h>
#include <unistd.h>

namespace procstats {

namespace {

qint64 clock_ns(clockid_t id)
{
    timespec ts{};
    if (clock_gettime(id, &ts) != 0)
        return -1;
    // The seconds are widened before multiplying: 3 s is already 3000000000 ns, more than 32
    // signed bits hold.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QByteArray read_proc(const QString& path)
{
    // /proc files report a size of 0: read them whole, not by size.
    QFile file(path);
    // A process may end between being listed and being read; its file then gives empty bytes,
    // which the callers treat as nothing found.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The number after "key:" on one line of a /proc file of such lines.
qint64 field_kib(const QString& path, const QByteArray& key)
{
    const QList<QByteArray> lines = read_proc(path).split('\n');
    for (const QByteArray& line : lines) {
        // The colon makes the whole name match, not just its beginning.
        if (!line.startsWith(key + ':'))
            continue;
        // For "VmRSS:   5120 kB" the text after the colon becomes "5120 kB", and its first part
        // gives 5120.
        const QList<QByteArray> parts = line.mid(key.size() + 1).simplified().split(' ');
        bool ok = false;
        const qint64 value = parts.value(0).toLongLong(&ok);
        return ok ? value : -1;
    }
    return -1;
}

qint64 status_field_kib(const QByteArray& key)
{
    return field_kib(QStringLiteral("/proc/self/status"), key);
}

} // namespace

qint64 monotonic_ns()
{
    // This clock's starting point is arbitrary: only differences between two readings mean
    // anything.
    return clock_ns(CLOCK_MONOTONIC);
}

qint64 process_cpu_ns()
{
    // Counts the CPU time of all the process's threads together, whereas thread_cpu_ns() counts
    // the calling thread alone.
    return clock_ns(CLOCK_PROCESS_CPUTIME_ID);
}

qint64 thread_cpu_ns()
{
    return clock_ns(CLOCK_THREAD_CPUTIME_ID);
}

qint64 rss_kib()
{
    return status_field_kib("VmRSS");
}

qint64 peak_rss_kib()
{
    // The kernel's high-water mark: it does not drop when memory is given back.
    return status_field_kib("VmHWM");
}

qint64 anon_rss_kib()
{
    return status_field_kib("RssAnon");
}

qint64 file_rss_kib()
{
    return status_field_kib("RssFile");
}

qint64 x_server_pid()
{
    QByteArray display = qgetenv("DISPLAY");
    if (!display.startsWith(':'))
        return -1; // only a local server is ours to watch
    // ":99.0" becomes ":99", because the server's command line names the display without a screen
    // number.
    const int dot = display.indexOf('.');
    if (dot > 0)
        display.truncate(dot);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        bool numeric = false;
        const qint64 id = pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QList<QByteArray> args = read_proc(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        const QString program = QFileInfo(QString::fromLocal8Bit(args.value(0))).fileName();
        // Arguments are compared whole, so display ":9" does not match a server for ":99". Kernel
        // threads have an empty command line and drop out by name.
        if ((program == QLatin1String("Xvfb") || program == QLatin1String("Xorg") || program == QLatin1String("X"))
            && args.contains(display))
            return id;
    }
    return -1;
}

qint64 process_cpu_ns_of(qint64 pid)
{
    const QByteArray stat = read_proc(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name may hold blanks: the fields are counted after its closing parenthesis.
    const int close = stat.lastIndexOf(')');
    if (pid < 0 || close < 0)
        return -1;
    // Skipping the parenthesis and the blank makes field 3 index 0, so fields 14 and 15 land at 11
    // and 12.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    constexpr int utime_at = 11, stime_at = 12; // fields 14 and 15 of the whole line
    if (fields.size() <= stime_at)
        return -1;
    const qint64 ticks = fields[utime_at].toLongLong() + fields[stime_at].toLongLong();
    // At 100 ticks a second one tick is 10000000 ns, so 250 ticks give 2.5 s.
    return ticks * (1000000000 / sysconf(_SC_CLK_TCK));
}

qint64 peak_rss_kib_of(qint64 pid)
{
    return pid < 0 ? -1 : field_kib(QStringLiteral("/proc/%1/status").arg(pid), "VmHWM");
}

qint64 rss_kib_of(qint64 pid)
{
    return pid < 0 ? -1 : field_kib(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS");
}

int open_fds_of(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // Descriptors of sockets and pipes appear as links to no real file, which QDir lists only with
    // QDir::System.
    return pid < 0 || !fds.exists() ? -1 : int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

QString load_average()
{
    const QList<QByteArray> parts = read_proc(QStringLiteral("/proc/loadavg")).simplified().split(' ');
    if (parts.size() < 3)
        return {};
    // Keeps the 1, 5 and 15 minute averages: "0.52 0.58 0.59 1/467 12345" gives "0.52 0.58 0.59".
    return QString::fromLatin1(parts[0] + ' ' + parts[1] + ' ' + parts[2]);
}

QString cpu_model()
{
    const QList<QByteArray> lines = read_proc(QStringLiteral("/proc/cpuinfo")).split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("model name")) {
            const int colon = line.indexOf(':');
            // The file repeats this line for each logical processor; the first one stands for them
            // all.
            return QString::fromLatin1(line.mid(colon + 1).simplified());
        }
    }
    return {};
}

int online_cores()
{
    // Counts processors online now, even those this process may not be allowed to run on.
    return int(sysconf(_SC_NPROCESSORS_ONLN));
}

QString kernel()
{
    utsname u{};
    if (uname(&u) != 0)
        return {};
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(u.sysname), QString::fromLatin1(u.release));
}

} // namespace procstats
