#pragma once

#include <QString>

// A raw pseudo-terminal pair (Linux): the host opens device(), the test
// reads and writes the box's side on master(). Both ends close with it.
class RawPty
{
public:
    RawPty() = default;
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;
    ~RawPty() { close(); }

    // Opens the pair; the device end is held open so the line stays raw
    // between the host's connections.
    bool open();
    void close();
    QString device() const { return device_; }
    int master() const { return master_; }

private:
    int master_ = -1;
    int slave_ = -1;
    QString device_;
};
