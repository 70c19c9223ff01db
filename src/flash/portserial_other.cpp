#include "portserial.h"

#include "serialports.h"

#include <QFileInfo>

// Elsewhere the system's list is read and the device looked for in it: a
// COM name is no file, so the list is what says the port is there.
std::optional<QString> usb_serial_of(const QString& device)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    for (const serialports::Port& port : serialports::listed()) {
        if (port.name == device || (!target.isEmpty() && port.name == target))
            return port.serial;
    }
    return std::nullopt;
}
