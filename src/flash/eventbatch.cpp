#include "eventbatch.h"

#include "updateplan.h"

#include <utility>

EventBatch::EventBatch(std::function<void(const QString&, int, qint64)> take_, std::function<qint64()> clock_ms_,
                       QObject* parent)
    : QObject(parent), take(std::move(take_)), clock_ms(std::move(clock_ms_))
{
    batch.setSingleShot(true);
    batch.setInterval(batch_delay);
    connect(&batch, &QTimer::timeout, this, &EventBatch::hand_over);
}

void EventBatch::add(const QString& name, int value)
{
    // Only the write step sends an event per block; the rest are few.
    const bool progress = updateplan::announces(name, updateplan::Step::write);
    bool ask = !progress;
    {
        const std::lock_guard<std::mutex> held(lock);
        pending.append({name, value, clock_ms()});
        if (progress && !batch_asked) {
            batch_asked = true;
            ask = true;
        }
    }
    if (ask) {
        QMetaObject::invokeMethod(this, progress ? &EventBatch::start_batch : &EventBatch::hand_over,
                                  Qt::QueuedConnection);
    }
}

void EventBatch::start_batch()
{
    if (!batch.isActive())
        batch.start();
}

void EventBatch::hand_over()
{
    QVector<Event> events;
    {
        const std::lock_guard<std::mutex> held(lock);
        events.swap(pending);
        batch_asked = false;
    }
    batch.stop();
    for (const Event& e : events)
        take(e.name, e.value, e.at_ms);
}
