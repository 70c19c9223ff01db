#include "systemserialfacility.h"

#include "serialports.h"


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
    // One wait, not a wake-up every few ms: the thread sleeps until the
    // time is up or wake() is called.
    std::unique_lock<std::mutex> held(wake_lock);
    woken_up.wait_for(held, duration, [this] { return woken; });
}

void SystemSerialFacility::wake()
{
    {
        const std::lock_guard<std::mutex> held(wake_lock);
        woken = true;
    }
    woken_up.notify_all();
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
