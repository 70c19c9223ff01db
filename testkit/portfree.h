#pragma once

#include <QString>

namespace testline {

// A busy machine may deliver a reply after its read ended; the worker then
// retries or fails as the protocol says. A test that needs a run on a real
// line to get somewhere tries it again, up to this many times.
constexpr int tries_when_late = 3;

// True when the serial port `device` can be opened, so nothing in this
// process holds it: what must hold once a worker is released. QSerialPort's
// lock file makes a port held by this process unopenable.
bool port_free(const QString& device);

} // namespace testline
