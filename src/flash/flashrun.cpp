#include "flashrun.h"

#include "boxcmd.h"
#include "exitcodes.h"
#include "progresspresenter.h"
#include "stepwords.h"

#include <QTextStream>

namespace {

constexpr int update_complete = 100; // value of the final event after a full success

} // namespace

FlashRun::FlashRun(const QString& image_path, int blocks, std::shared_ptr<SerialFacility> facility,
                   std::unique_ptr<ProgressPresenter> presenter_, QTextStream& out_,
                   QTextStream& err_, QObject* parent)
    : QObject(parent)
    , worker(std::make_unique<MySerial>(image_path, std::move(facility)))
    , presenter(std::move(presenter_))
    , tracker(blocks)
    , out(out_)
    , err(err_)
{
    // The worker emits on its own thread: the default connection queues each
    // event to this (main) thread, in order.
    connect(worker.get(), &MySerial::state_signal, this, &FlashRun::on_state);
}

// The worker's destructor stops it and waits, should the run end early.
FlashRun::~FlashRun() = default;

void FlashRun::set_fast(bool on)
{
    fast = on;
    worker->set_fast(on);
}

void FlashRun::start()
{
    clock.start();
    worker->start();
}

void FlashRun::interrupt()
{
    if (!worker || interrupting)
        return;
    interrupting = true;
    worker->requestInterruption();
}

void FlashRun::on_state(const QString& name, int value)
{
    if (name == QLatin1String("ans")) {
        on_final(value);
        return;
    }
    tracker.take(name, value, clock.elapsed());
    presenter->show(tracker);
}

void FlashRun::on_final(int value)
{
    presenter->end(value);
    // The final event is the worker's last act: wait for its thread, then
    // release it here, on the thread that owns its port.
    worker->wait();
    worker.reset();

    QTextStream& outcome = presenter->reserves_stdout() ? err : out;
    int code = flashexit::ok;
    if (value == update_complete) {
        outcome << "update complete" << Qt::endl;
    } else if (interrupting) {
        const QString where = tracker.doing();
        err << (where.isEmpty() ? QStringLiteral("interrupted before the update began")
                                : QStringLiteral("interrupted while %1").arg(where))
            << Qt::endl;
        code = flashexit::interrupted;
    } else {
        err << stepwords::failure(tracker.step()) << Qt::endl;
        if (fast)
            err << "--fast was on: a box that needs pauses between frames may have dropped one; "
                   "try again without --fast" << Qt::endl;
        code = flashexit::failed;
    }
    emit finished(code);
}
