#pragma once

#include <QList>
#include <QString>

#include <optional>

// The serial ports as the system lists them, with the USB identity where the
// system gives one, and why a named port cannot be opened. One binding per
// platform: QSerialPortInfo (serialports_qt.cpp) or the Windows registry and
// SetupAPI (serialports_win.cpp).
namespace serialports {

struct Port
{
    QString name;         // what SerialFacility::open takes: "/dev/ttyACM0", "COM5"
    QString description;  // empty where unknown
    QString manufacturer;
    QString serial;       // the USB serial number
    std::optional<quint16> vendor;  // USB ids, where the port is a USB device's
    std::optional<quint16> product;
};

// The ports present now, in the system's own order.
QList<Port> listed();

enum class Problem {
    None,     // the port opened (and was closed again)
    Missing,  // no such device
    Denied,   // the system refused: this user may not, or another program holds it
    NotSerial, // a device, but no serial port: it takes no line settings
    Other,
};
struct OpenResult
{
    Problem problem = Problem::None;
    QString text; // the system's own words, for Other
};
// Opens `name` and closes it at once. Call it only when nothing here holds the port.
OpenResult try_open(const QString& name);

} // namespace serialports
