#pragma once

#include <QString>

namespace testline {

// True when the serial port `device` can be opened, so nothing in this
// process holds it: what must hold once a worker is released. QSerialPort's
// lock file makes a port held by this process unopenable.
bool port_free(const QString& device);

} // namespace testline
