#include "linkbench.h"

#include "boxcmd.h"
#include "boxlink.h"
#include "eventrules.h"
#include "systemserialfacility.h"
#include "updateplan.h"

#include <QElapsedTimer>

#include <chrono>
#include <memory>

namespace linkbench {

namespace {

constexpr std::chrono::milliseconds run_limit{180000}; // far beyond any update here
constexpr int events_reserved = 512; // a full update of the built-in image, with room to spare

} // namespace

qint64 Run::first(const QString& name) const
{
    for (const Event& e : events) {
        if (e.name == name)
            return e.at_ns;
    }
    return -1;
}

int Run::result() const
{
    return !events.isEmpty() && updateplan::is_final(events.last().name) ? events.last().value : -1;
}

QStringList Run::broken(int blocks) const
{
    eventrules::Events named;
    for (const Event& e : events)
        named.append({e.name, e.value});
    return eventrules::broken_rules(named, blocks);
}

Run run_worker(const QStringList& ports, Until until, bool fast)
{
    MySerial worker(updateplan::built_in_image_path(), std::make_shared<ExtraPortsFacility>(ports));
    worker.set_fast(fast);
    Run run;
    run.events.reserve(events_reserved);
    QElapsedTimer clock;
    // Direct: timed on the worker's thread at the moment of emission, with no
    // event loop in between. Only that thread touches `run` until wait() returns.
    QObject::connect(&worker, &MySerial::state_signal, &worker,
                     [&](const QString& name, int value) {
                         run.events.append({name, value, clock.nsecsElapsed()});
                         if (until == Until::Discovery && updateplan::announces(name, updateplan::Step::boot))
                             worker.requestInterruption();
                     },
                     Qt::DirectConnection);
    clock.start();
    worker.start();
    run.finished = worker.wait(static_cast<unsigned long>(run_limit.count()));
    run.wall_ns = clock.nsecsElapsed();
    if (!run.finished) {
        worker.requestInterruption();
        worker.wait(); // no event is appended to `run` after this
    }
    return run; // the worker's destructor closes its port, on this thread
}

double empty_read_ns(const QString& device, int reads)
{
    SystemSerialFacility facility;
    std::unique_ptr<SerialLink> link = facility.open(device, boxlink::link_timeout);
    if (!link || reads <= 0)
        return -1;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < reads; ++i) {
        QByteArray received;
        if (!link->read(boxlink::max_reply, &received) || !received.isEmpty())
            return -1;
    }
    const double mean = double(clock.nsecsElapsed()) / reads;
    link->close();
    return mean;
}

} // namespace linkbench
