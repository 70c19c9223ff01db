#include "ports.h"

#include "options.h"
#include "serialports.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

namespace {

std::optional<quint16> parse_id(const QString& text)
{
    bool ok = false;
    const uint id = text.toUInt(&ok, 16);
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
    if (!vendor || !product || (parts.size() == 3 && parts.at(2).isEmpty()))
        return std::nullopt;
    return UsbMatch{*vendor, *product, parts.size() == 3 ? parts.at(2) : QString()};
}

bool UsbMatch::matches(const serialports::Port& port) const
{
    return port.vendor == vendor && port.product == product && (serial.isEmpty() || port.serial == serial);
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

QString port_problem(const QString& name)
{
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
    case serialports::Problem::Other:
        break;
    }
    return opened.text;
}

std::optional<QString> PortList::serial_of(const QString& port) const
{
    const QVector<PresentPort> now = present();
    for (const PresentPort& p : now) {
        if (p.name == port)
            return p.serial;
    }
    return std::nullopt;
}

SystemPorts::SystemPorts(QStringList devices_, QList<UsbMatch> rules_)
    : devices(std::move(devices_))
    , rules(std::move(rules_))
{
}

QVector<PresentPort> SystemPorts::present() const
{
    const QList<serialports::Port> system = serialports::listed();
    QVector<PresentPort> now;
    if (devices.isEmpty()) {
        for (const serialports::Port& info : system) {
            bool wanted = rules.isEmpty();
            for (const UsbMatch& rule : rules)
                wanted = wanted || rule.matches(info);
            if (wanted)
                now.append({info.name, info.serial});
        }
        return now;
    }
    for (const QString& device : devices) {
        const QString target = QFileInfo(device).canonicalFilePath();
        const auto listed = std::find_if(system.cbegin(), system.cend(), [&](const serialports::Port& info) {
            return info.name == device || (!target.isEmpty() && info.name == target);
        });
        if (listed != system.cend())
            now.append({device, listed->serial});
        else if (QFileInfo::exists(device))
            now.append({device, QString()});
    }
    return now;
}

PortWatch::PortWatch(std::shared_ptr<const PortList> ports_, QObject* parent)
    : QObject(parent)
    , ports(std::move(ports_))
{
    connect(&timer, &QTimer::timeout, this, &PortWatch::poll);
}

void PortWatch::start()
{
    clock.start();
    poll();
    timer.start(poll_interval);
}

void PortWatch::stop()
{
    timer.stop();
}

void PortWatch::forget(const QString& port)
{
    announced.remove(port);
}

void PortWatch::poll()
{
    const QVector<PresentPort> now = ports->present();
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
        if (!settling.contains(p.name)) {
            settling.insert(p.name, clock.elapsed());
            continue;
        }
        const qint64 settled = clock.elapsed() - settling.value(p.name);
        if (settled >= settle_time.count()) {
            settling.remove(p.name);
            announced.insert(p.name);
            emit appeared(p.name, p.serial, settled);
        }
    }
}
