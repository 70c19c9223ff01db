#include "systemserialfacility.h"

#include "serialports.h"

#include <QThread>

QStringList SystemSerialFacility::list_ports()
{
    QStringList names;
    const QList<serialports::Port> ports = serialports::listed();
    for (const serialports::Port& port : ports)
        names.append(port.name);
    return names;
}

void SystemSerialFacility::sleep(std::chrono::milliseconds duration)
{
    QThread::msleep(static_cast<unsigned long>(duration.count()));
}

ExtraPortsFacility::ExtraPortsFacility(QStringList ports, bool include_system)
    : ports_(std::move(ports)), include_system_(include_system)
{
}

QStringList ExtraPortsFacility::list_ports()
{
    QStringList names = include_system_ ? SystemSerialFacility::list_ports() : QStringList();
    names.append(ports_);
    return names;
}
