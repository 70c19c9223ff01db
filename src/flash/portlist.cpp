#include "portlist.h"

#include "exitcodes.h"
#include "portcheck.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QTextStream>

namespace {

QString or_dash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString usb_ids(const QSerialPortInfo& port)
{
    if (!port.hasVendorIdentifier() || !port.hasProductIdentifier())
        return QStringLiteral("-");
    return QStringLiteral("%1:%2").arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
        .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'));
}

// The stable name udev gives a USB serial device on Linux
// (/dev/serial/by-id/usb-Maker_Product_SERIAL-if00), which stays the same
// whichever order the boxes were plugged in; empty elsewhere or when none.
QString by_id_name(const QSerialPortInfo& port)
{
#ifdef Q_OS_LINUX
    const QDir by_id(QStringLiteral("/dev/serial/by-id"));
    const QFileInfoList links = by_id.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& link : links) {
        if (link.canonicalFilePath() == port.systemLocation())
            return link.absoluteFilePath();
    }
#else
    (void)port;
#endif
    return QString();
}

// On Linux a serial device belongs to the group dialout; a user outside it
// sees the port listed but cannot open it.
bool may_not_open(const QSerialPortInfo& port)
{
#ifdef Q_OS_LINUX
    const QFileInfo device(port.systemLocation());
    return device.exists() && !(device.isReadable() && device.isWritable());
#else
    (void)port;
    return false;
#endif
}

} // namespace

int list_ports(QTextStream& out, QTextStream& err)
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty()) {
        out << "no serial ports found" << Qt::endl;
        return flashexit::ok;
    }
    bool blocked = false;
    for (const QSerialPortInfo& port : ports) {
        out << port.systemLocation() << '\t' << or_dash(port.description()) << '\t'
            << or_dash(port.manufacturer()) << '\t' << usb_ids(port) << '\t'
            << or_dash(port.serialNumber()) << '\t' << or_dash(by_id_name(port)) << Qt::endl;
        if (may_not_open(port)) {
            err << port.systemLocation() << ": this user may not open it" << Qt::endl;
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
