#pragma once

#include "serialfacility.h"

#include <condition_variable>
#include <mutex>

// The serial-port facility of the system the program runs on: the ports as
// the system lists them, blocking reads and writes on the calling thread.
// open() has one binding per platform: QtSerialPort (qtserialfacility.cpp)
// or the Win32 communications API (winserialfacility_win.cpp).
class SystemSerialFacility : public SerialFacility
{
public:
    QStringList list_ports() override;
    std::unique_ptr<SerialLink> open(const QString& name,
                                     std::chrono::milliseconds read_timeout) override;
    void sleep(std::chrono::milliseconds duration) override;
    bool wakeable() const override { return true; }
    void wake() override;

private:
    std::mutex wake_lock;
    std::condition_variable woken_up;
    bool woken = false;
};

// SystemSerialFacility plus ports the system list does not show (pseudo-terminals
// of the box emulator), listed after the system's own, or instead of them.
class ExtraPortsFacility : public SystemSerialFacility
{
public:
    explicit ExtraPortsFacility(QStringList ports, bool include_system = false);
    QStringList list_ports() override;

private:
    QStringList ports_;
    bool include_system_;
};
