/*
 * Tries the port for reading and writing, then closes it before answering, so the check itself
 * keeps nothing open.
 */
#include "testline.h"

#include <QSerialPort>

namespace testline {

bool port_free(const QString& device)
{
    QSerialPort port(device);
    const bool opened = port.open(QIODevice::ReadWrite);
    port.close();
    return opened;
}

} // namespace testline
