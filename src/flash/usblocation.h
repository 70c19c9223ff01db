#pragma once

// Where on the USB a serial port's device is plugged in, as the system names
// it: on Linux the interface's name under /sys/bus/usb/devices, such as
// "1-1.4:1.0" (bus 1, hub port 1, its port 4; configuration 1, interface 0).
// A box that re-enumerates in the same socket comes back at the same
// location, whatever name its port gets. One file per platform.
#include <QString>

// The USB location of the serial device `device` (a /dev name, or a link to
// one); empty where the system tells none (not a USB device, or a platform
// that is not looked at). `sysfs` is where sysfs is mounted; tests give a tree
// of their own.
QString usb_location(const QString& device, const QString& sysfs = QStringLiteral("/sys"));
