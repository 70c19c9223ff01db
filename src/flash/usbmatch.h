#pragma once

#include <QList>
#include <QSerialPortInfo>
#include <QString>
#include <QStringList>

#include <optional>

// A --match rule: a port's USB vendor and product, and optionally its serial
// number, as "VID:PID[:SERIAL]" with the ids in hex ("0483:5740").
struct UsbMatch
{
    quint16 vendor = 0;
    quint16 product = 0;
    QString serial; // empty: any

    static std::optional<UsbMatch> parse(const QString& text);
    bool matches(const QSerialPortInfo& port) const;
};

// Device names of the system's ports that match one of the rules (all of
// them when there is none).
QStringList matching_ports(const QList<UsbMatch>& rules);
