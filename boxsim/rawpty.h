#pragma once

#include <QString>

namespace boxsim {

// A raw pseudo-terminal pair (Linux), 38400 baud 8N1 with no echo, no line
// editing and no translation: the host opens device() like a serial port,
// the box's side reads and writes master(). The device end is held open too,
// so the line stays raw between the host's connections. Both ends close with it.
class RawPty
{
public:
    RawPty() = default;
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;
    ~RawPty() { close(); }

    // False, with error() saying why, when no terminal could be had.
    bool open();
    void close(); // idempotent
    QString error() const { return error_; }
    QString device() const { return device_; }
    int master() const { return master_; }
    int slave() const { return slave_; }

private:
    bool fail(const char* what);

    int master_ = -1;
    int slave_ = -1;
    QString device_;
    QString error_;
};

} // namespace boxsim
