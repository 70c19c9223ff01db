#pragma once

#include "boxemulator.h"
#include "rawpty.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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
// A box configured to restart (Config::restart_away) closes its terminal
// after answering the restart and serves a fresh one once its time away is
// over, as a USB box is enumerated again when its new firmware starts.
class PtyBox
{
public:
    using FrameObserver = std::function<void(const Frame&)>;
    // The box left its line (`device` empty) or is back on `device`.
    using LineObserver = std::function<void(const QString& device)>;

    explicit PtyBox(Config config = {});
    ~PtyBox();
    PtyBox(const PtyBox&) = delete;
    PtyBox& operator=(const PtyBox&) = delete;

    // Called on the box's thread for every frame taken off the line, good or
    // bad, after the box has dealt with it. Set it before start().
    void set_frame_observer(FrameObserver observer);
    // Called on the box's thread as it leaves its line and comes back. Set it before start().
    void set_line_observer(LineObserver observer);
    // The stable name the box is plugged in under, as udev's /dev/serial/by-id
    // links: a link to its terminal, made on start(), removed as the box goes
    // away (vanishing, restarting, stop()) and made again as it comes back, then
    // under `after_restart` when that is given. Set it before start().
    void set_link(const QString& path, const QString& after_restart = QString());

    bool start();            // false, with error() saying why, when no terminal could be had
    QString error() const;
    QString device() const;  // the path a host opens now, e.g. /dev/pts/3; empty while away
    QStringList devices() const; // every path it has been on, in order
    QString link() const;    // the stable name it is present under now; empty while away or without one
    void stop();             // idempotent; joins the box's thread

    // Snapshots, safe from any thread.
    BoxEmulator state() const;
    QByteArray flash() const;
    std::vector<Frame> frames() const;
    int count(quint8 command) const;
    bool started() const;
    bool booted() const;
    bool check_confirmed() const;
    bool vanished() const; // the box has left its line, or is closing it to leave
    int comebacks() const;  // times it came back on a fresh line after a restart
    // Each time it was away for a restart, on the record's clock (from
    // started_at()): from just before its link went to just after it was
    // made again; `back` is -1 while it is away.
    struct Away
    {
        milliseconds left{-1};
        milliseconds back{-1};
    };
    std::vector<Away> aways() const;
    std::chrono::steady_clock::time_point started_at() const { return born; }
    QString serial() const; // its USB serial number (Config::serial)

    // The moment the record's clock (Frame::came, Frame::left) starts from,
    // for putting the host's own record of the line on the same clock.
    std::chrono::steady_clock::time_point clock_start() const { return born; }

    // Waits until the box has taken `count` frames off the line or vanished;
    // false when `timeout` ran out first.
    bool wait_for_frames(int count, milliseconds timeout) const;

private:
    void serve();
    bool open_line(const QString& link_name); // a fresh terminal, and the link to it
    bool back_after_restart(); // false when stopped while away, or no terminal could be had
    void close_line();                        // and the link goes
    milliseconds since_start(std::chrono::steady_clock::time_point t) const; // the record's clock

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    BoxEmulator box;   // guarded by lock
    bool gone = false; // guarded by lock
    QString now_device; // guarded by lock
    QStringList served; // guarded by lock
    QString now_link;   // guarded by lock
    int returns = 0;    // guarded by lock
    std::vector<Away> away_times; // guarded by lock

    FrameObserver observer;
    LineObserver line_observer;
    QString link_path;
    QString return_link_path;
    QString err;
    RawPty line; // its device end is held open for the box's whole life: keeps the master readable
    int wake_read = -1;
    int wake_write = -1;
    std::chrono::steady_clock::time_point born; // the record's clock starts here
    std::atomic<bool> stopping{false};
    std::thread thread;
};

} // namespace boxsim
