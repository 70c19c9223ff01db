#pragma once

#include "boxemulator.h"
#include "rawpty.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace boxsim {

using std::chrono::milliseconds;

// Serves one emulated box on a Linux pseudo-terminal from a thread of its
// own, so that a host program can open device() like the box's serial port.
class PtyBox
{
public:
    using FrameObserver = std::function<void(const Frame&)>;

    explicit PtyBox(Config config = {});
    ~PtyBox();
    PtyBox(const PtyBox&) = delete;
    PtyBox& operator=(const PtyBox&) = delete;

    // Called on the box's thread for every frame taken off the line, good or
    // bad, after the box has dealt with it. Set it before start().
    void set_frame_observer(FrameObserver observer);

    bool start();            // false, with error() saying why, when no terminal could be had
    QString error() const;
    QString device() const;  // the path a host opens, e.g. /dev/pts/3
    void stop();             // idempotent; joins the box's thread

    // Snapshots, safe from any thread.
    BoxEmulator state() const;
    QByteArray flash() const;
    std::vector<Frame> frames() const;
    int count(quint8 command) const;
    bool started() const;
    bool booted() const;
    bool check_confirmed() const;
    bool vanished() const; // the box has closed the line

    // Waits until the box has taken `count` frames off the line or vanished;
    // false when `timeout` ran out first.
    bool wait_for_frames(int count, milliseconds timeout) const;

private:
    void serve();
    void close_line();

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    BoxEmulator box;   // guarded by lock
    bool gone = false; // guarded by lock

    FrameObserver observer;
    QString err;
    RawPty line; // its device end is held open for the box's whole life: keeps the master readable
    int wake_read = -1;
    int wake_write = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

} // namespace boxsim
