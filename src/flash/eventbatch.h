#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <functional>
#include <mutex>

// Hands a worker's events to the thread that owns this object, in order,
// without waking that thread for every block: progress within the write step
// is handed over in batches, at most `batch_delay` after it was sent; every
// other event (a step begun, the final one) at once, with what came before
// it. Each event keeps the time it was sent. Add from any thread.
class EventBatch : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds batch_delay{100};

    // `take` gets each event on this object's thread: name, value and the
    // time it was sent in ms of `clock_ms`, which must be safe to call from
    // the sending thread.
    EventBatch(std::function<void(const QString&, int, qint64)> take, std::function<qint64()> clock_ms,
               QObject* parent = nullptr);

    void add(const QString& name, int value);

private:
    struct Event
    {
        QString name;
        int value;
        qint64 at_ms;
    };

    void start_batch(); // on this thread
    void hand_over();   // on this thread

    std::function<void(const QString&, int, qint64)> take;
    std::function<qint64()> clock_ms;
    QTimer batch; // this thread's, single-shot
    std::mutex lock;
    QVector<Event> pending; // guarded by lock
    bool batch_asked = false; // guarded by lock: a batch is on its way to being handed over
};
