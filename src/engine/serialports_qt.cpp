/*
 * Answers both calls of the header through QtSerialPort, copying each QSerialPortInfo into a Port
 * and turning Qt's open error into a Problem, with no state kept between calls.
 */
#include "serialports.h"

#include <QSerialPort>
#include <QSerialPortInfo>

namespace serialports {

QList<Port> listed()
{
    QList<Port> ports;
    const auto system = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : system) {
        Port port{info.systemLocation(), info.description(), info.manufacturer(),
                  info.serialNumber(), std::nullopt, std::nullopt};
        // Both ids or neither: a port that reports only one of them keeps vendor and product
        // empty.
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            port.vendor = info.vendorIdentifier();
            port.product = info.productIdentifier();
        }
        ports.append(port);
    }
    return ports;
}

OpenResult try_open(const QString& name)
{
    QSerialPort port(name);
    // Asks for both directions, so a port this user may only read fails here too.
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return {};
    }
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return {Problem::Missing, QString()};
    case QSerialPort::PermissionError:
        return {Problem::Denied, QString()};
    case QSerialPort::UnsupportedOperationError:
        return {Problem::NotSerial, QString()};
    default:
        return {Problem::Other, port.errorString()};
    }
}

} // namespace serialports
