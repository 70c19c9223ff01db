#pragma once

// The watch's time in tests: a clock that moves only when the test says, so
// that what a watch and its notices do as ports come and go, polls run and
// checks fall due is exact whatever the machine's load.
#include "watchclock.h"

#include <QPointer>

#include <algorithm>
#include <vector>

// Time that moves only when the test says: each call due by then runs at
// its own time, in order.
class VirtualClock : public WatchClock
{
public:
    qint64 now_ms() const override { return now; }
    void call_after(std::chrono::milliseconds delay, QObject* context, std::function<void()> what) override
    {
        calls.push_back(Call{now + delay.count(), next++, QPointer<QObject>(context), std::move(what)});
    }

    void advance_to(qint64 t)
    {
        for (;;) {
            const auto due = std::min_element(calls.begin(), calls.end(), [](const Call& a, const Call& b) {
                return a.at != b.at ? a.at < b.at : a.order < b.order;
            });
            if (due == calls.end() || due->at > t)
                break;
            const Call call = *due;
            calls.erase(due);
            now = call.at;
            if (call.context)
                call.what();
        }
        now = std::max(now, t);
    }

private:
    struct Call
    {
        qint64 at;
        int order;
        QPointer<QObject> context;
        std::function<void()> what;
    };
    qint64 now = 0;
    int next = 0;
    std::vector<Call> calls;
};
