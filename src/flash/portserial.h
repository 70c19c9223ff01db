#pragma once

// The USB serial number of one named serial port, looked up for that port
// alone: a station given its ports by name needs nothing else of the system's
// list, and reading that whole list costs hundreds of file reads. The number
// is the one the system's port list gives (serialports::listed()). One file
// per platform.
#include <QString>

#include <optional>

// The serial device `device` (a /dev name or a link to one, a COM name) as the
// system knows it: nothing when the system has no such port, else its USB
// serial number, empty when it has none.
std::optional<QString> usb_serial_of(const QString& device);
