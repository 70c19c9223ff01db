#include "portserial.h"

#include "serialports.h"

#include <QFileInfo>

// Elsewhere the system's list is read and the device looked for in it.
QString usb_serial_of(const QString& device)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    for (const serialports::Port& port : serialports::listed()) {
        if (port.name == device || (!target.isEmpty() && port.name == target))
            return port.serial;
    }
    return QString();
}
