#include "run.h"

#include "boxcmd.h"
#include "boxlog.h"
#include "eventbatch.h"
#include "flashexit.h"
#include "image.h"
#include "ports.h"
#include "updateplan.h"

#include <QTextStream>

FlashRun::FlashRun(const QByteArray& image, int blocks, std::shared_ptr<SerialFacility> facility,
                   std::unique_ptr<ProgressPresenter> presenter_, QTextStream& err_,
                   QObject* parent)
    : QObject(parent)
    , events(std::make_unique<EventBatch>([this](const QString& name, int value, qint64 at_ms) { on_state(name, value, at_ms); },
                                          [this] { return clock.elapsed(); }))
    , worker(std::make_unique<MySerial>(QString(), std::move(facility)))
    , presenter(std::move(presenter_))
    , tracker(blocks)
    , err(err_)
{
    worker->set_image(image);
    // The worker emits on its own thread; the batch hands each event to this
    // (main) thread, in order, without waking it for every block.
    connect(worker.get(), &MySerial::state_signal, events.get(), &EventBatch::add, Qt::DirectConnection);
}

// The worker's destructor stops it and waits, should the run end early.
FlashRun::~FlashRun() = default;

void FlashRun::set_port(const QString& port_, bool label_, std::shared_ptr<const PortList> ports_)
{
    port = port_;
    label = label_;
    ports = ports_ ? std::move(ports_) : std::make_shared<const SystemPorts>(QStringList{port}, QList<UsbMatch>());
}

bool FlashRun::unplugged() const
{
    return left || (!port.isEmpty() && !ports->serial_of(port));
}

void FlashRun::set_log(std::shared_ptr<BoxLog> log)
{
    log_file = std::move(log);
}

void FlashRun::set_fast(bool on)
{
    fast = on;
    worker->set_fast(on);
}

void FlashRun::set_mode(updateplan::Mode mode_)
{
    mode = mode_;
    worker->set_mode(mode_);
}

void FlashRun::start()
{
    clock.start();
    if (!port.isEmpty())
        log(QStringLiteral("port %1").arg(port));
    worker->start();
}

void FlashRun::interrupt()
{
    if (!worker || interrupting)
        return;
    interrupting = true;
    log(QStringLiteral("interrupt requested"));
    worker->requestInterruption();
}

void FlashRun::log(const QString& what)
{
    log_at(clock.elapsed(), what);
}

void FlashRun::log_at(qint64 ms, const QString& what)
{
    if (!log_file)
        return;
    log_file->add(QStringLiteral("%1 ").arg(ms, 7) + what);
}

void FlashRun::on_state(const QString& name, int value, qint64 at_ms)
{
    // An event per block: its line is made only for a log that takes it.
    if (log_file)
        log_at(at_ms, QStringLiteral("%1 %2").arg(name).arg(value));
    if (updateplan::is_final(name)) {
        on_final(value);
        return;
    }
    tracker.take(name, value, at_ms);
    presenter->show(tracker);
}

QString FlashRun::failure() const
{
    const QString step = tracker.step();
    if (updateplan::announces(step, updateplan::Step::found) && !port.isEmpty()) {
        const QString problem = port_problem(port);
        if (!problem.isEmpty())
            return QStringLiteral("%1: %2").arg(stepwords::failure(step), problem);
    }
    // A box pulled mid-update fails the step it was in, whatever the worker
    // made of the dead line.
    if (pulled_)
        return QStringLiteral("box was unplugged while %1").arg(tracker.doing());
    // Say only what is known: a box that never answered the identity check
    // has not shown another box's identity.
    if (updateplan::announces(step, updateplan::Step::info)) {
        const QByteArray& identity = worker->box_identity();
        if (identity.isEmpty())
            return QStringLiteral("box did not answer the identity check");
        return QStringLiteral("%1 (the box is \"%2\")")
            .arg(stepwords::failure(step), imagereport::identity_text(identity));
    }
    // A verify pass says "does not hold" only on the box's own word.
    if (mode == updateplan::Mode::verify && updateplan::announces(step, updateplan::Step::check))
        return worker->check_refused() ? QStringLiteral("box does not hold this image")
                                       : QStringLiteral("box gave no valid answer to the image check");
    return stepwords::failure(step);
}

void FlashRun::on_final(int value)
{
    elapsed_ = clock.elapsed();
    // The final event is the worker's last act: wait for its thread, then
    // release it here, on the thread that owns its port.
    worker->wait();
    complete_ = value == updateplan::success_value;
    no_box_ = !complete_ && !interrupting && updateplan::announces(tracker.step(), updateplan::Step::found);
    not_held_ = mode == updateplan::Mode::verify && !complete_ && !interrupting && worker->check_refused();
    pulled_ = !complete_ && !interrupting && !no_box_ && !not_held_ && unplugged();
    // Fast mode only ends reads early, so it can only cost a late or short
    // reply: not discovery (which reads as ever), not an identity the box
    // gave, not a refusal in --verify, not a pulled box.
    const bool other_box = updateplan::announces(tracker.step(), updateplan::Step::info)
        && !worker->box_identity().isEmpty();
    const bool fast_may_have_failed = fast && !no_box_ && !other_box && !not_held_ && !pulled_;
    if (!complete_ && !interrupting)
        outcome_ = failure();
    worker.reset();

    int code = flashexit::ok;
    if (complete_) {
        outcome_ = mode == updateplan::Mode::verify ? QStringLiteral("box holds this image")
                                                    : QStringLiteral("update complete");
    } else if (interrupting) {
        const QString where = tracker.doing();
        outcome_ = where.isEmpty() ? QStringLiteral("interrupted before the update began")
                                   : QStringLiteral("interrupted while %1").arg(where);
        code = flashexit::interrupted;
    } else {
        code = flashexit::failed;
    }
    presenter->end(value, complete_, outcome_);
    if (code == flashexit::failed && fast_may_have_failed)
        err << (label ? port + QStringLiteral(": ") : QString())
            << "--fast was on: a box that needs pauses between frames may have dropped one; "
               "try again without --fast" << Qt::endl;
    log(outcome_);
    emit finished(code);
}
