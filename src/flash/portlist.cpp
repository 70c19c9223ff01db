#include "portlist.h"

#include "exitcodes.h"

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
            << or_dash(port.manufacturer()) << '\t' << usb_ids(port) << Qt::endl;
        if (may_not_open(port)) {
            err << port.systemLocation() << ": this user may not open it" << Qt::endl;
            blocked = true;
        }
    }
#ifdef Q_OS_LINUX
    if (blocked) {
        err << "to open serial ports, add yourself to the dialout group "
               "(sudo usermod -aG dialout $USER) and log in again" << Qt::endl;
    }
    err << "a modem manager may hold a freshly plugged port for a few seconds: "
           "if the box is not found, wait and try again" << Qt::endl;
#else
    (void)blocked;
#endif
    return flashexit::ok;
}
