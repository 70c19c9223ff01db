#pragma once

#include "boxcmd.h"
#include "eventrules.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class SerialFacility;
class VirtualFacility;

// One run of the update worker to its end, the one way the tests, the soak
// program and the fuzz targets run it: its events are collected in order as
// the worker emits them, and the run is judged by the rules every update
// keeps, its events by the event rules and, on the virtual line, its ports by
// the line rules once the worker is released.
class WorkerRun
{
public:
    using milliseconds = std::chrono::milliseconds;
    static constexpr milliseconds default_guard{120000}; // a hang guard, far beyond any update

    // A worker updating with the image file at `image_path` over `facility`
    // (a VirtualFacility gets the line rules too).
    WorkerRun(const QString& image_path, std::shared_ptr<SerialFacility> facility);
    ~WorkerRun();
    WorkerRun(const WorkerRun&) = delete;
    WorkerRun& operator=(const WorkerRun&) = delete;

    // The worker, to set up before go() (fast mode, an image's bytes).
    MySerial& worker();

    // Runs the worker on its own thread; false when it had not ended within
    // `guard` (it is then asked to stop, and waited for). While it runs,
    // `meanwhile` is called every few milliseconds on this thread.
    bool go(milliseconds guard = default_guard, const std::function<void()>& meanwhile = {});
    // The tests' one way: runs the worker (go), then releases and judges it
    // (broken). Every rule the run broke, one line each, a run that had not
    // ended within `guard` first; empty when it is sound. events() holds
    // what it sent.
    QStringList to_end(milliseconds guard = default_guard, const std::function<void()>& meanwhile = {});
    // Runs the worker on the calling thread, for the fuzz targets.
    void go_here();

    const eventrules::Events& events() const { return events_; }
    int result() const { return eventrules::result(events_); } // -1 without a final event last
    QString failed_step() const; // the step that ended a failed run; empty on success
    int blocks() const { return blocks_; } // of the image file as the worker prepares it; 0 when unusable

    // Releases the worker (its port closes) and gives every rule the run
    // broke, one line each; empty when it is sound. Idempotent. A run not
    // judged so is judged when destroyed, and a broken one ends the program.
    QStringList broken();

private:
    void collect(const QString& name, int value);

    std::shared_ptr<SerialFacility> facility_;
    std::unique_ptr<MySerial> worker_;
    std::mutex lock_; // the events come from the worker's thread
    eventrules::Events events_;
    int blocks_ = 0;
    bool ended_ = false; // guarded by lock_
    bool judged_ = false;
    QStringList broken_;
};
