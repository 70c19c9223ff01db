#include "workerrun.h"

#include "boxlink.h"
#include "firmwareimage.h"
#include "linerules.h"
#include "updateplan.h"
#include "virtualfacility.h"

#include <QElapsedTimer>
#include <QFile>

namespace {

// Lets the run start the worker's run() on the calling thread.
class HereWorker : public MySerial
{
public:
    using MySerial::MySerial;
    void run_here() { run(); }
};

int blocks_of(const QString& path)
{
    QFile file(path);
    const firmware::PreparedImage image =
        firmware::prepare_image(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    return image.usable ? image.data.size() / boxlink::block_size : 0;
}

} // namespace

WorkerRun::WorkerRun(const QString& image_path, std::shared_ptr<SerialFacility> facility)
    : facility_(std::move(facility))
    , worker_(std::make_unique<HereWorker>(image_path, facility_))
    , blocks_(blocks_of(image_path))
{
    // Direct: recorded on the worker's thread in the order emitted, with no
    // event loop needed on this one.
    QObject::connect(worker_.get(), &MySerial::state_signal, worker_.get(),
                     [this](const QString& name, int value) { collect(name, value); }, Qt::DirectConnection);
    // QThread::wait() orders the worker's work before ours inside Qt, where
    // ThreadSanitizer cannot see it; a std::mutex taken as the thread ends
    // makes that order visible to it.
    QObject::connect(worker_.get(), &QThread::finished, worker_.get(), [this] {
        const std::lock_guard<std::mutex> guard(lock_);
        ended_ = true;
    }, Qt::DirectConnection);
}

WorkerRun::~WorkerRun()
{
    // A run nobody judged is judged here: no run escapes the rules.
    if (judged_ || events_.isEmpty())
        return;
    const QStringList rules = broken();
    if (!rules.isEmpty())
        qFatal("a worker run broke the rules: %s", qPrintable(rules.join("; ")));
}

MySerial& WorkerRun::worker()
{
    return *worker_;
}

void WorkerRun::collect(const QString& name, int value)
{
    const std::lock_guard<std::mutex> guard(lock_);
    events_.append({name, value});
}

bool WorkerRun::go(milliseconds guard, const std::function<void()>& meanwhile)
{
    constexpr milliseconds poll_step{5};
    QElapsedTimer clock;
    clock.start();
    worker_->start();
    bool in_time = false;
    if (meanwhile) {
        while (!(in_time = worker_->wait(static_cast<unsigned long>(poll_step.count())))
               && clock.elapsed() < guard.count())
            meanwhile();
    } else {
        in_time = worker_->wait(static_cast<unsigned long>(guard.count()));
    }
    if (!in_time) {
        // A worker thread that never ends cannot be released safely.
        constexpr milliseconds stop_guard{10000};
        worker_->requestInterruption();
        if (!worker_->wait(static_cast<unsigned long>(stop_guard.count())))
            qFatal("the update worker ran past its guard and ignores the stop request");
    }
    const std::lock_guard<std::mutex> guard_end(lock_);
    return in_time && ended_;
}

QStringList WorkerRun::to_end(milliseconds guard, const std::function<void()>& meanwhile)
{
    const bool in_time = go(guard, meanwhile);
    QStringList rules = broken();
    if (!in_time)
        rules.prepend(QStringLiteral("the worker had not ended within %1 ms").arg(guard.count()));
    return rules;
}

void WorkerRun::go_here()
{
    static_cast<HereWorker*>(worker_.get())->run_here();
}

QString WorkerRun::failed_step() const
{
    return result() == updateplan::success_value ? QString() : eventrules::last_step(events_);
}

QStringList WorkerRun::broken()
{
    if (judged_)
        return broken_;
    judged_ = true;
    const updateplan::Mode mode = worker_->mode();
    worker_.reset();
    broken_ = eventrules::broken_rules(events_, blocks_, mode);
    if (auto* line = dynamic_cast<VirtualFacility*>(facility_.get()))
        broken_ << linerules::port_breaks(*line);
    return broken_;
}
