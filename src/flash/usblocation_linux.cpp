#include "usblocation.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QString usb_location(const QString& device, const QString& sysfs)
{
    // /dev/ttyACM0 is /sys/class/tty/ttyACM0, whose "device" leads into the
    // USB tree: to the interface itself (cdc-acm) or to a port below it
    // (usb-serial's ttyUSB0). The interface is the first directory up from
    // there named bus-ports:configuration.interface.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return QString();
    const QString tty = QFileInfo(target).fileName();
    const QString node = QFileInfo(QStringLiteral("%1/class/tty/%2/device").arg(sysfs, tty)).canonicalFilePath();
    if (node.isEmpty())
        return QString();
    static const QRegularExpression interface_name(QStringLiteral("^\\d+-\\d+(\\.\\d+)*:\\d+\\.\\d+$"));
    for (QDir dir(node); !dir.isRoot(); dir.setPath(QFileInfo(dir.path()).path())) {
        const QString name = dir.dirName();
        if (interface_name.match(name).hasMatch())
            return name;
    }
    return QString();
}
