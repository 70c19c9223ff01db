#include "portnotices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <libudev.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// udev's daemon listens on this socket while it runs. Without a daemon
// libudev still makes a monitor, but one that never hears a thing (so that a
// container does not see its host's devices): no daemon, no notices. The
// socket stays behind when a daemon is killed, so it is asked, not looked at.
constexpr char udev_control[] = "/run/udev/control";

bool udev_daemon_runs()
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, udev_control, sizeof address.sun_path - 1);
    const bool listening = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return listening;
}
constexpr char tty_subsystem[] = "tty";
// A daemon that stops leaves its monitors deaf without a word, so the watch
// asks after it this often (a connect, some microseconds): a stopped daemon
// is polled past within this, not never.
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
    bool watch_system(QString* why);
    bool watch_names(const QStringList& names, QString* why);

private:
    void on_udev();
    void on_inotify();
    // Watches the folder of each name, or the nearest one up that exists
    // while its own does not (/dev/serial/by-id is made with the first USB
    // serial device).
    bool arm(QString* why);

    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    std::unique_ptr<QSocketNotifier> udev_notifier;
    QTimer daemon_timer;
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
    inotify_notifier.reset();
    if (monitor)
        udev_monitor_unref(monitor);
    if (context)
        udev_unref(context);
    if (inotify >= 0)
        ::close(inotify);
}

bool LinuxPortNotices::watch_system(QString* why)
{
    if (!udev_daemon_runs()) {
        *why = QStringLiteral("no udev daemon is running");
        return false;
    }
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
        return false;
    }
    // The monitor's socket does not block: each notice drains what came.
    udev_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor), QSocketNotifier::Read);
    connect(udev_notifier.get(), &QSocketNotifier::activated, this, [this] { on_udev(); });
    daemon_timer.setInterval(daemon_check);
    connect(&daemon_timer, &QTimer::timeout, this, [this] {
        if (udev_daemon_runs())
            return;
        daemon_timer.stop();
        udev_notifier->setEnabled(false);
        emit failed(QStringLiteral("the udev daemon stopped"));
    });
    daemon_timer.start();
    return true;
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
        udev_notifier->setEnabled(false);
        daemon_timer.stop();
        emit failed(QStringLiteral("udev's notices stopped: %1").arg(errno_text(e)));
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
    if (wanted.system && !notices->watch_system(why))
        return nullptr;
    if (!wanted.names.isEmpty() && !notices->watch_names(wanted.names, why))
        return nullptr;
    return notices;
}
