#include "portserial.h"

#include <QFileInfo>

#include <libudev.h>

#include <memory>

namespace {

constexpr char dev_folder[] = "/dev/";
constexpr char tty_subsystem[] = "tty";
// What the system's list (QSerialPortInfo, through udev) reads as the serial number.
constexpr char serial_property[] = "ID_SERIAL_SHORT";

struct UdevUnref
{
    void operator()(udev* u) const { udev_unref(u); }
};
struct DeviceUnref
{
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

} // namespace

std::optional<QString> usb_serial_of(const QString& device)
{
    // /dev/ttyACM0 is the tty device named ttyACM0: its sysfs entry and
    // udev's record of it, and nothing else, are read.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (!target.startsWith(QLatin1String(dev_folder)))
        return std::nullopt;
    QString sysname = target.mid(int(sizeof dev_folder) - 1);
    sysname.replace(QLatin1Char('/'), QLatin1Char('!')); // as the kernel names nested devices
    const std::unique_ptr<udev, UdevUnref> context(udev_new());
    if (!context)
        return std::nullopt;
    const std::unique_ptr<udev_device, DeviceUnref> tty(
        udev_device_new_from_subsystem_sysname(context.get(), tty_subsystem, sysname.toLocal8Bit().constData()));
    if (!tty)
        return std::nullopt;
    return QString::fromLocal8Bit(udev_device_get_property_value(tty.get(), serial_property));
}
