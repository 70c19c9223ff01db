#pragma once

#include "firmwareimage.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <vector>

// The machine's floor under a fast update: the very frames kest-flash --fast
// sends for the built-in image, made by the engine's own frame functions,
// exchanged by a plain loop (write, ppoll until the reply's frame is whole,
// read) on a raw terminal, no Qt event loop, no worker. What that costs is
// what the kernel charges for the exchanges on this machine at this moment;
// kest-flash's own cost is what it spends above it.
namespace exchangefloor {

struct Exchange
{
    QByteArray frame;                // as it goes on the line, stuffed
    std::chrono::milliseconds wait;  // for the reply's frame; 0: none is read
    std::chrono::milliseconds pause; // slept before the frame is sent
};

// Discovery's probe and boot entry, then the worker's test, identity (after
// its pause), erase, every block, check and restart, one attempt each, for
// `image` as the worker prepares it. Empty when the image is unusable.
std::vector<Exchange> fast_update(const firmware::PreparedImage& image);

struct Run
{
    bool ok = false;
    double cpu_ns = 0;  // the loops' threads together (CLOCK_THREAD_CPUTIME_ID)
    double wall_ns = 0;
    QString error;      // the first line that failed, and why
};

// The exchanges on every device at once, one thread per device.
Run at_once(const std::vector<Exchange>& exchanges, const QStringList& devices);

} // namespace exchangefloor
