#include "ports.h"

#include "flashexit.h"
#include "portnotices.h"
#include "portserial.h"
#include "serialports.h"
#include "usblocation.h"
#include "watchclock.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

namespace {

std::optional<quint16> parse_id(const QString& text)
{
    bool ok = false;
    const uint id = text.toUInt(&ok, 16);
    // At most four characters, so the value fits a quint16 and the cast below loses nothing:
    // "0483" gives 0x0483, "10483" is refused.
    if (!ok || text.isEmpty() || text.size() > 4)
        return std::nullopt;
    return quint16(id);
}

QString or_dash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString usb_ids(const serialports::Port& port)
{
    if (!port.vendor || !port.product)
        return QStringLiteral("-");
    return QStringLiteral("%1:%2").arg(*port.vendor, 4, 16, QLatin1Char('0'))
        .arg(*port.product, 4, 16, QLatin1Char('0'));
}

// The stable name udev gives a USB serial device on Linux
// (/dev/serial/by-id/usb-Maker_Product_SERIAL-if00), which stays the same
// whichever order the boxes were plugged in; empty elsewhere or when none.
QString by_id_name(const serialports::Port& port)
{
#ifdef Q_OS_LINUX
    const QDir by_id(QStringLiteral("/dev/serial/by-id"));
    const QFileInfoList links = by_id.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& link : links) {
        if (link.canonicalFilePath() == port.name)
            return link.absoluteFilePath();
    }
#else
    (void)port;
#endif
    return QString();
}

// On Linux a serial device belongs to the group dialout; a user outside it
// sees the port listed but cannot open it.
bool may_not_open(const serialports::Port& port)
{
#ifdef Q_OS_LINUX
    const QFileInfo device(port.name);
    return device.exists() && !(device.isReadable() && device.isWritable());
#else
    (void)port;
    return false;
#endif
}

// The dialout hint, on Linux; empty elsewhere.
[[maybe_unused]] QString dialout_hint()
{
#ifdef Q_OS_LINUX
    return QStringLiteral("add yourself to the dialout group (sudo usermod -aG dialout $USER) "
                          "and log in again");
#else
    return QString();
#endif
}

} // namespace

std::optional<UsbMatch> UsbMatch::parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    const auto vendor = parse_id(parts.at(0));
    const auto product = parse_id(parts.at(1));
    // "0483:5740:" is refused, because an empty serial means "any" in matches() and a forgotten
    // number would silently widen the rule. A serial with a colon in it makes four parts and has
    // already been turned down above.
    if (!vendor || !product || (parts.size() == 3 && parts.at(2).isEmpty()))
        return std::nullopt;
    return UsbMatch{*vendor, *product, parts.size() == 3 ? parts.at(2) : QString()};
}

bool UsbMatch::matches(const serialports::Port& port) const
{
    return port.vendor == vendor && port.product == product && (serial.isEmpty() || port.serial == serial);
}

QString UsbMatch::text() const
{
    QString ids = QStringLiteral("%1:%2").arg(vendor, 4, 16, QLatin1Char('0')).arg(product, 4, 16, QLatin1Char('0'));
    return serial.isEmpty() ? ids : ids + QLatin1Char(':') + serial;
}

int list_ports(QTextStream& out, QTextStream& err)
{
    const QList<serialports::Port> ports = serialports::listed();
    if (ports.isEmpty()) {
        out << "no serial ports found" << Qt::endl;
        return flashexit::ok;
    }
    bool blocked = false;
    for (const serialports::Port& port : ports) {
        out << port.name << '\t' << or_dash(port.description) << '\t'
            << or_dash(port.manufacturer) << '\t' << usb_ids(port) << '\t'
            << or_dash(port.serial) << '\t' << or_dash(by_id_name(port)) << Qt::endl;
        if (may_not_open(port)) {
            err << port.name << ": this user may not open it" << Qt::endl;
            blocked = true;
        }
    }
#ifdef Q_OS_LINUX
    if (blocked) {
        err << "to open serial ports, " << dialout_hint() << Qt::endl;
    }
    err << "a modem manager may hold a freshly plugged port for a few seconds: "
           "if the box is not found, wait and try again" << Qt::endl;
#else
    (void)blocked;
#endif
    return flashexit::ok;
}

QString port_location(const QString& name)
{
#ifdef Q_OS_UNIX
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1String("./"))
        || name.startsWith(QLatin1String("../")))
        return name;
    return QStringLiteral("/dev/") + name;
#else
    return name;
#endif
}

QString port_device(const QString& name)
{
    const QFileInfo file(port_location(name));
    const QString canonical = file.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : canonical;
}

QString port_problem(const QString& name)
{
    const QFileInfo file(name);
    if (file.isDir())
        return QStringLiteral("not a serial device (a directory)");
    if (file.isFile())
        return QStringLiteral("not a serial device (a regular file)");
    const serialports::OpenResult opened = serialports::try_open(name);
    switch (opened.problem) {
    case serialports::Problem::None:
        return QString();
    case serialports::Problem::Missing:
        return QStringLiteral("no such device");
    case serialports::Problem::Denied: {
#ifdef Q_OS_UNIX
        // The system says "permission" both for a device this user may not
        // open and for one another program holds (its lock, or exclusive use).
        const QFileInfo device(name);
        if (device.exists() && device.isReadable() && device.isWritable())
            return QStringLiteral("busy (held by another program)");
        const QString hint = dialout_hint();
        return hint.isEmpty() ? QStringLiteral("permission denied")
                              : QStringLiteral("permission denied: %1").arg(hint);
#else
        // Windows denies access to a port that another program holds open.
        return QStringLiteral("busy (held by another program)");
#endif
    }
    case serialports::Problem::NotSerial:
        // A device that is no terminal (/dev/null): it takes no line settings.
        return QStringLiteral("not a serial device");
    case serialports::Problem::Other:
        break;
    }
    return opened.text;
}

std::optional<PresentPort> PortList::find(const QString& port) const
{
    const QVector<PresentPort> now = present();
    for (const PresentPort& p : now) {
        if (p.name == port)
            return p;
    }
    return std::nullopt;
}

std::optional<QString> PortList::serial_of(const QString& port) const
{
    const std::optional<PresentPort> p = find(port);
    return p ? std::optional<QString>(p->serial) : std::nullopt;
}

SystemPorts::SystemPorts(QStringList devices_, QList<UsbMatch> rules_)
    : devices(std::move(devices_))
    , rules(std::move(rules_))
{
}

QVector<PresentPort> SystemPorts::present() const
{
    return census().ports;
}

PortList::Census SystemPorts::census() const
{
    Census now;
    if (devices.isEmpty()) {
        const QList<serialports::Port> system = serialports::listed();
        for (const UsbMatch& rule : rules)
            now.wanted.append(WantedPort{rule.text(), true, {}});
        for (const serialports::Port& info : system) {
            bool wanted = rules.isEmpty();
            for (int i = 0; i < rules.size(); ++i) {
                if (rules.at(i).matches(info)) {
                    wanted = true;
                    now.wanted[i].found.append(info.name);
                }
            }
            if (wanted)
                now.ports.append({info.name, info.serial, usb_location(info.name)});
        }
        return now;
    }
    // A named port is present while the system has it or its file exists;
    // only its own entry is read.
    for (const QString& device : devices) {
        WantedPort named{device, false, {}};
        const std::optional<QString> serial = usb_serial_of(device);
        if (serial || QFileInfo::exists(device)) {
            now.ports.append({device, serial.value_or(QString()), usb_location(device)});
            named.found.append(device);
        }
        now.wanted.append(named);
    }
    return now;
}

QString SystemPorts::watched() const
{
    if (!devices.isEmpty())
        return devices.join(QStringLiteral(", "));
    if (rules.isEmpty())
        return QStringLiteral("the system's serial ports");
    QStringList texts;
    for (const UsbMatch& rule : rules)
        texts.append(rule.text());
    return QStringLiteral("ports that match %1").arg(texts.join(QStringLiteral(" or ")));
}

std::unique_ptr<PortNotices> PortList::notices(const std::shared_ptr<WatchClock>&, QString* why) const
{
    *why = QStringLiteral("its port list sends no notices");
    return nullptr;
}

std::unique_ptr<PortNotices> SystemPorts::notices(const std::shared_ptr<WatchClock>& clock, QString* why) const
{
    // Named ports are files; the system's list is udev's.
    PortNotices::Wanted wanted;
    wanted.system = devices.isEmpty();
    wanted.names = devices;
    wanted.clock = clock;
    return PortNotices::make(wanted, why);
}

PortWatch::PortWatch(std::shared_ptr<const PortList> ports_, std::shared_ptr<WatchClock> clock_, QObject* parent)
    : QObject(parent)
    , ports(std::move(ports_))
    , clock(clock_ ? std::move(clock_) : std::make_shared<SystemClock>())
{
}

PortWatch::~PortWatch() = default;

void PortWatch::start()
{
    running = true;
    // Listening before the first read: nothing that changes meanwhile is missed.
    QString why;
    notices = ports->notices(clock, &why);
    if (notices) {
        connect(notices.get(), &PortNotices::changed, this, &PortWatch::noticed);
        connect(notices.get(), &PortNotices::went, this, &PortWatch::went);
        connect(notices.get(), &PortNotices::stopped, this, &PortWatch::start_polling);
        connect(notices.get(), &PortNotices::resumed, this, &PortWatch::stop_polling);
        connect(notices.get(), &PortNotices::failed, this, &PortWatch::notices_failed);
        why = notices->paused();
    }
    if (notices && why.isEmpty()) {
        begin(false);
        return;
    }
    polling = false;
    start_polling(why);
}

void PortWatch::stop()
{
    running = false;
    ++round;
    notices.reset();
}

void PortWatch::begin(bool poll)
{
    ++round;
    polling = poll;
    gathering = false;
    due.clear();
    read();
    read_every(poll ? poll_interval : safety_interval);
}

void PortWatch::start_polling(const QString& why)
{
    if (!running || polling)
        return;
    // Read at once: a port that came or went as the notices stopped is not lost.
    begin(true);
    emit said(QStringLiteral("looking at the ports every %1 s: %2")
                  .arg(double(poll_interval.count()) / 1000.0, 0, 'f', 1)
                  .arg(why));
}

void PortWatch::stop_polling(const QString& how)
{
    if (!running || !polling || !notices)
        return;
    // Read at once: what changed since the last poll was told to no one.
    begin(false);
    emit said(QStringLiteral("looking at the ports when the system tells of a change: %1").arg(how));
}

void PortWatch::read_every(std::chrono::milliseconds interval)
{
    clock->call_after(interval, this, [this, interval, r = round] {
        if (!running || r != round)
            return;
        read();
        read_every(interval);
    });
}

void PortWatch::noticed()
{
    if (!running || polling || gathering)
        return;
    gathering = true;
    clock->call_after(notice_gather, this, [this, r = round] {
        if (!running || r != round)
            return;
        gathering = false;
        read();
    });
}

void PortWatch::went(const QString& port)
{
    if (!running || polling)
        return;
    // Absent then, though it may be back by the next read: a box away for
    // less than the watch took to read the list was away all the same.
    settling.remove(port);
    if (announced.remove(port))
        emit gone(port);
}

void PortWatch::notices_failed(const QString& why)
{
    if (!running || !notices)
        return;
    // Told from inside the notices' own signal: they go once it returns, and
    // nothing they say till then is heard.
    disconnect(notices.get(), nullptr, this, nullptr);
    notices.release()->deleteLater();
    start_polling(why);
}

void PortWatch::read_after(std::chrono::milliseconds delay)
{
    const qint64 at = clock->now_ms() + delay.count();
    if (due.contains(at))
        return;
    due.insert(at);
    clock->call_after(delay, this, [this, r = round, at] {
        if (!running || r != round)
            return;
        due.remove(at);
        read();
    });
}

void PortWatch::forget(const QString& port)
{
    // If the port is still present, the next poll treats it as new: it settles again in full
    // before appeared is emitted, and no gone is emitted for this.
    announced.remove(port);
}

namespace {

QString how_many(int ports)
{
    if (ports == 0)
        return QStringLiteral("no port");
    return ports == 1 ? QStringLiteral("1 port") : QStringLiteral("%1 ports").arg(ports);
}

} // namespace

void PortWatch::tell(const PortList::Census& now)
{
    if (!told) {
        told = true;
        emit said(QStringLiteral("watching %1; %2 present now").arg(ports->watched(), how_many(now.ports.size())));
    }
    // Said once if it finds nothing at first, and once as it then finds
    // something: a box unplugged from a named port later does not repeat it.
    for (const WantedPort& w : now.wanted) {
        const auto known = finding.constFind(w.what);
        if (known == finding.cend()) {
            finding.insert(w.what, !w.found.isEmpty());
            if (w.found.isEmpty())
                emit said(w.rule ? QStringLiteral("no port matches %1 yet").arg(w.what)
                                 : QStringLiteral("%1: no such port yet").arg(w.what));
        } else if (!*known && !w.found.isEmpty()) {
            finding.insert(w.what, true);
            emit said(w.rule ? QStringLiteral("%1 matches %2 now").arg(w.what, w.found.join(QStringLiteral(", ")))
                             : QStringLiteral("%1: present now").arg(w.what));
        }
    }
}

void PortWatch::read()
{
    const PortList::Census census = ports->census();
    tell(census);
    const QVector<PresentPort>& now = census.ports;
    QSet<QString> here;
    for (const PresentPort& p : now)
        here.insert(p.name);
    for (auto it = announced.begin(); it != announced.end();) {
        if (here.contains(*it)) {
            ++it;
            continue;
        }
        const QString port = *it;
        it = announced.erase(it);
        emit gone(port);
    }
    for (auto it = settling.begin(); it != settling.end();) {
        if (here.contains(it.key()))
            ++it;
        else
            it = settling.erase(it);
    }
    for (const PresentPort& p : now) {
        if (announced.contains(p.name))
            continue;
        if (!settling.contains(p.name))
            settling.insert(p.name, clock->now_ms());
        const qint64 settled = clock->now_ms() - settling.value(p.name);
        if (settled >= settle_time.count()) {
            settling.remove(p.name);
            announced.insert(p.name);
            emit appeared(p, settled);
        } else if (!polling) {
            // Polling, a later poll judges it; with notices, a read as its
            // settle time ends (one for all the ports first seen together).
            read_after(settle_time - std::chrono::milliseconds(settled));
        }
    }
}
