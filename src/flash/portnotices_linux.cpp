#include "portnotices.h"

#include "watchclock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// udev's daemon listens on this socket while it runs. Without a daemon
// libudev still makes a monitor, but one that never hears a thing (so that a
// container does not see its host's devices): no daemon, no notices.
constexpr char udev_control[] = "/run/udev/control";
// A listening socket's flag in /proc/net/unix (the kernel's __SO_ACCEPTCON).
constexpr quint32 socket_listens = 0x10000;

// The udev daemon that runs now, as the inode of the socket it listens on,
// which each daemon makes afresh as it starts; 0 when none listens. Read from
// the kernel's table of Unix sockets, which any user may read: only root may
// connect to the socket, and a stopped daemon leaves its file behind. Under
// systemd the socket is systemd's and outlives a restart of the daemon, but so
// does the socket that holds the kernel's events meanwhile: none is lost.
quint64 udev_daemon()
{
    // The table is read only where a daemon has run (some 0.8 ms with 1500
    // sockets, as on a busy desktop).
    if (::access(udev_control, F_OK) != 0)
        return 0;
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = table.readAll();
    // One socket a line: "Num: RefCount Protocol Flags Type St Inode Path".
    const QByteArray path = QByteArray(" ") + udev_control + '\n';
    for (int at = text.indexOf(path); at >= 0; at = text.indexOf(path, at + 1)) {
        const int line = text.lastIndexOf('\n', at) + 1;
        const QList<QByteArray> fields = text.mid(line, at - line).simplified().split(' ');
        if (fields.size() == 7 && (fields.at(3).toUInt(nullptr, 16) & socket_listens))
            return fields.at(6).toULongLong();
    }
    return 0;
}

constexpr char tty_subsystem[] = "tty";
// A daemon that stops leaves its monitors deaf without a word, and one
// restarted by hand missed what came while none ran, so the notices ask after
// it this often (a read of the socket table, under a millisecond): a stopped
// daemon is polled past within this, and one that is back is used again.
constexpr std::chrono::seconds daemon_check{10};

// What changes a watched name: an entry made, removed or renamed in its
// folder (a link is re-pointed by renaming a fresh one over it), or the
// folder itself going.
constexpr uint32_t folder_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
    | IN_MOVE_SELF | IN_ONLYDIR;

QString errno_text(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

class LinuxPortNotices : public PortNotices
{
public:
    ~LinuxPortNotices() override;
    void watch_system(std::shared_ptr<WatchClock> clock);
    bool watch_names(const QStringList& names, QString* why);

private:
    // A monitor of the daemon's notices, listening before it returns.
    bool listen(QString* why);
    void deafen();
    void next_check();
    void check();
    void on_udev();
    void on_inotify();
    // Watches the folder of each name, or the nearest one up that exists
    // while its own does not (/dev/serial/by-id is made with the first USB
    // serial device).
    bool arm(QString* why);

    udev* context = nullptr;
    udev_monitor* monitor = nullptr; // none while paused
    std::unique_ptr<QSocketNotifier> udev_notifier;
    std::shared_ptr<WatchClock> clock;
    quint64 daemon = 0;   // the daemon last seen running (udev_daemon()); 0: none yet
    QString back;         // what resume() says, once notices come again
    int inotify = -1;
    std::unique_ptr<QSocketNotifier> inotify_notifier;
    QStringList names;          // absolute, clean
    QStringList given;          // the same names as asked for
    QHash<int, QSet<QString>> entries; // watch → the entries in its folder that lead to a name
    QHash<int, QString> folders;       // watch → its folder
};

LinuxPortNotices::~LinuxPortNotices()
{
    udev_notifier.reset();
    if (monitor)
        udev_monitor_unref(monitor);
    inotify_notifier.reset();
    if (context)
        udev_unref(context);
    if (inotify >= 0)
        ::close(inotify);
}

void LinuxPortNotices::watch_system(std::shared_ptr<WatchClock> clock_)
{
    clock = clock_ ? std::move(clock_) : std::make_shared<SystemClock>();
    daemon = udev_daemon();
    QString why = QStringLiteral("no udev daemon is running");
    if (!daemon || !listen(&why)) {
        back = daemon ? QStringLiteral("udev's monitor works now") : QStringLiteral("a udev daemon runs now");
        pause(why);
    }
    next_check();
}

bool LinuxPortNotices::listen(QString* why)
{
    if (!context)
        context = udev_new();
    if (context)
        monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor) {
        *why = QStringLiteral("no udev monitor: %1").arg(errno_text(errno));
        return false;
    }
    int r = udev_monitor_filter_add_match_subsystem_devtype(monitor, tty_subsystem, nullptr);
    if (r >= 0)
        r = udev_monitor_enable_receiving(monitor);
    if (r < 0) {
        *why = QStringLiteral("no udev monitor: %1").arg(errno_text(-r));
        deafen();
        return false;
    }
    // The monitor's socket does not block: each notice drains what came.
    udev_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor), QSocketNotifier::Read);
    connect(udev_notifier.get(), &QSocketNotifier::activated, this, [this] { on_udev(); });
    return true;
}

void LinuxPortNotices::deafen()
{
    // Possibly from inside the notifier's own signal: it goes once that returns.
    if (udev_notifier) {
        udev_notifier->setEnabled(false);
        udev_notifier.release()->deleteLater();
    }
    if (monitor)
        udev_monitor_unref(monitor);
    monitor = nullptr;
}

void LinuxPortNotices::next_check()
{
    clock->call_after(daemon_check, this, [this] {
        check();
        next_check();
    });
}

void LinuxPortNotices::check()
{
    const quint64 now = udev_daemon();
    if (monitor) {
        if (!now) {
            deafen();
            back = QStringLiteral("the udev daemon is back");
            pause(QStringLiteral("the udev daemon stopped"));
        } else if (now != daemon) {
            // Stopped and started again since the last check: a monitor made
            // before still hears the new daemon, but what came between was
            // told to no one.
            daemon = now;
            emit changed();
        }
        return;
    }
    QString why;
    if (now && listen(&why)) {
        daemon = now;
        resume(back);
    }
}

void LinuxPortNotices::on_udev()
{
    bool any = false;
    for (;;) {
        errno = 0;
        if (udev_device* device = udev_monitor_receive_device(monitor)) {
            udev_device_unref(device);
            any = true;
            continue;
        }
        const int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == 0)
            break;
        // Notices were lost in a flood: the list is read afresh all the same.
        if (e == ENOBUFS) {
            any = true;
            continue;
        }
        // A fresh monitor is made at the next check that finds the daemon.
        deafen();
        back = QStringLiteral("udev's notices came back");
        pause(QStringLiteral("udev's notices stopped: %1").arg(errno_text(e)));
        return;
    }
    if (any)
        emit changed();
}

bool LinuxPortNotices::watch_names(const QStringList& names_, QString* why)
{
    inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) {
        *why = QStringLiteral("no file notices (inotify): %1").arg(errno_text(errno));
        return false;
    }
    for (const QString& name : names_)
        names.append(QDir::cleanPath(QFileInfo(name).absoluteFilePath()));
    given = names_;
    if (!arm(why))
        return false;
    inotify_notifier = std::make_unique<QSocketNotifier>(inotify, QSocketNotifier::Read);
    connect(inotify_notifier.get(), &QSocketNotifier::activated, this, [this] { on_inotify(); });
    return true;
}

bool LinuxPortNotices::arm(QString* why)
{
    QHash<int, QSet<QString>> now;
    QHash<int, QString> now_folders;
    for (const QString& name : names) {
        QFileInfo entry(name);
        QString folder = entry.path();
        while (!QFileInfo(folder).isDir() && folder != QDir::rootPath()) {
            entry.setFile(folder);
            folder = entry.path();
        }
        const int wd = ::inotify_add_watch(inotify, QFile::encodeName(folder).constData(), folder_events);
        if (wd < 0) {
            *why = QStringLiteral("no file notices (inotify) for %1: %2").arg(folder, errno_text(errno));
            return false;
        }
        now[wd].insert(entry.fileName());
        now_folders.insert(wd, folder);
    }
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!now.contains(it.key()))
            ::inotify_rm_watch(inotify, it.key());
    }
    entries = now;
    folders = now_folders;
    return true;
}

void LinuxPortNotices::on_inotify()
{
    // Room for at least one event with the longest name.
    alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1 + 4096];
    bool relevant = false;
    QStringList went_names; // names removed, in the order they went
    for (;;) {
        const ssize_t n = ::read(inotify, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            break;
        if (n <= 0) {
            inotify_notifier->setEnabled(false);
            emit failed(QStringLiteral("file notices (inotify) stopped: %1").arg(errno_text(n < 0 ? errno : EIO)));
            return;
        }
        for (const char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                relevant = true;
                continue;
            }
            const auto watched = entries.constFind(event->wd);
            if (watched == entries.cend())
                continue; // a folder no longer watched
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
                relevant = true;
            else if (event->len > 0 && watched->contains(QFile::decodeName(event->name))) {
                relevant = true;
                // The name itself went, not a folder on its way: said even
                // if it is back before the list is read, as a box that
                // restarts while the station is busy can be.
                const int at = names.indexOf(QDir(folders.value(event->wd)).filePath(QFile::decodeName(event->name)));
                if (at >= 0 && (event->mask & (IN_DELETE | IN_MOVED_FROM)) && !went_names.contains(given.at(at)))
                    went_names.append(given.at(at));
            }
        }
    }
    if (!relevant)
        return;
    for (const QString& name : qAsConst(went_names))
        emit went(name);
    // A folder on a name's path made or gone: watch the nearest that is there now.
    QString why;
    if (!arm(&why)) {
        inotify_notifier->setEnabled(false);
        emit failed(why);
        return;
    }
    emit changed();
}

} // namespace

std::unique_ptr<PortNotices> PortNotices::make(const Wanted& wanted, QString* why)
{
    auto notices = std::make_unique<LinuxPortNotices>();
    if (wanted.system)
        notices->watch_system(wanted.clock);
    if (!wanted.names.isEmpty() && !notices->watch_names(wanted.names, why))
        return nullptr;
    return notices;
}
