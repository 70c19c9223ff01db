#pragma once

#include "serialfacility.h"

// The serial-port facility on QtSerialPort: the system's ports in
// QSerialPortInfo order, blocking reads and writes on the calling thread.
class QtSerialFacility : public SerialFacility
{
public:
    QStringList list_ports() override;
    std::unique_ptr<SerialLink> open(const QString& name,
                                     std::chrono::milliseconds read_timeout) override;
    void sleep(std::chrono::milliseconds duration) override;
};

// QtSerialFacility plus ports the system list does not show (pseudo-terminals
// of the box emulator), listed after the system's own, or instead of them.
class ExtraPortsFacility : public QtSerialFacility
{
public:
    explicit ExtraPortsFacility(QStringList ports, bool include_system = false);
    QStringList list_ports() override;

private:
    QStringList ports_;
    bool include_system_;
};
