#pragma once

// The USB serial number of one named serial port, looked up for that port
// alone: a station given its ports by name needs nothing else of the system's
// list, and reading that whole list costs hundreds of file reads. The number
// is the one the system's port list gives (serialports::listed()). One file
// per platform.
#include <QString>

// The USB serial number of the serial device `device` (a /dev name, or a link
// to one); empty when the system knows none or does not list the device.
QString usb_serial_of(const QString& device);
