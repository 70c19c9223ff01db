/*
 * Reads USB match rules from text and picks the serial ports they fit. parse() gives no rule for
 * malformed text; matching_ports() asks for the system's ports anew at each call and lists a port
 * once, however many rules match it.
 */
#include "usbmatch.h"

#include <QStringList>

namespace {

std::optional<quint16> parse_id(const QString& text)
{
    bool ok = false;
    const uint id = text.toUInt(&ok, 16);
    // Four hex digits reach at most FFFF, so the narrowing to 16 bits below loses nothing.
    if (!ok || text.isEmpty() || text.size() > 4)
        return std::nullopt;
    return quint16(id);
}

} // namespace

std::optional<UsbMatch> UsbMatch::parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    const auto vendor = parse_id(parts.at(0));
    const auto product = parse_id(parts.at(1));
    // An empty third part, as in "0483:5740:", is refused, because matches() takes an empty serial
    // as any.
    if (!vendor || !product || (parts.size() == 3 && parts.at(2).isEmpty()))
        return std::nullopt;
    return UsbMatch{*vendor, *product, parts.size() == 3 ? parts.at(2) : QString()};
}

bool UsbMatch::matches(const QSerialPortInfo& port) const
{
    return port.hasVendorIdentifier() && port.hasProductIdentifier()
        && port.vendorIdentifier() == vendor && port.productIdentifier() == product
        && (serial.isEmpty() || port.serialNumber() == serial);
}

QStringList matching_ports(const QList<UsbMatch>& rules)
{
    QStringList chosen;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& port : ports) {
        bool wanted = rules.isEmpty();
        for (const UsbMatch& rule : rules)
            wanted = wanted || rule.matches(port);
        if (wanted)
            chosen.append(port.systemLocation());
    }
    return chosen;
}
