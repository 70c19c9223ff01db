#include "usblocation.h"

// Elsewhere the location is not looked up: a box is known by its port's name
// and its USB serial number.
QString usb_location(const QString& device, const QString& sysfs)
{
    (void)device;
    (void)sysfs;
    return QString();
}
