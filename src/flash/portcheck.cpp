#include "portcheck.h"

#include <QFileInfo>
#include <QSerialPort>

QString dialout_hint()
{
#ifdef Q_OS_LINUX
    return QStringLiteral("add yourself to the dialout group (sudo usermod -aG dialout $USER) "
                          "and log in again");
#else
    return QString();
#endif
}

QString port_problem(const QString& name)
{
    QSerialPort port(name);
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return QString();
    }
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("no such device");
    case QSerialPort::PermissionError: {
#ifdef Q_OS_UNIX
        // QSerialPort says "permission" both for a device this user may not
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
    default:
        return port.errorString();
    }
}
