#include "station.h"

#include "boxlog.h"
#include "metrics.h"
#include "flashexit.h"
#include "options.h"
#include "ports.h"
#include "progress.h"
#include "run.h"
#include "watchclock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>

namespace {

constexpr double ms_per_second = 1000.0;

// One decimal is kept, so 812 ms reads "0.8 s".
QString seconds(qint64 ms)
{
    return QStringLiteral("%1 s").arg(double(ms) / ms_per_second, 0, 'f', 1);
}

QString or_dash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}


// The second case says "not updated" because on_appeared() returns once it has taken a port for a
// restart, without flashing whatever is plugged in there.
QString restart_words(Station::Restart how, qint64 ms)
{
    switch (how) {
    case Station::Restart::back:
        return QStringLiteral("came back after its restart in %1").arg(seconds(ms));
    case Station::Restart::back_or_other:
        return QStringLiteral("came back after its restart in %1, or another box was plugged in: not updated")
            .arg(seconds(ms));
    case Station::Restart::stayed:
        return QStringLiteral("stayed on its port through its restart");
    case Station::Restart::none:
        break;
    }
    return QString();
}

// What the operator is to do about a box once its restart was seen, for its
// live line: only now is unplugging it safe, for a box pulled earlier and
// another plugged in would be taken for it.
QString restart_cue(Station::Restart how)
{
    return how == Station::Restart::back_or_other
        ? QStringLiteral("; if this is a new box, unplug it and plug it in again")
        : QStringLiteral("; done, you may unplug it");
}

// The live line of a box whose restart the station waits for: the end of its
// update does not invite pulling it yet.
class AwaitingRestart : public ProgressPresenter
{
public:
    explicit AwaitingRestart(std::unique_ptr<ProgressPresenter> shown_)
        : shown(std::move(shown_))
    {
    }

    void show(const ProgressTracker& tracker) override { shown->show(tracker); }
    void end(int value, bool complete, const QString& outcome) override
    {
        shown->end(value, complete, complete ? outcome + QStringLiteral("; waiting for the box to restart") : outcome);
    }
    void remark(const QString& result, qint64 ms, const QString& text) override { shown->remark(result, ms, text); }

private:
    std::unique_ptr<ProgressPresenter> shown;
};

} // namespace

Station::Station(Setup setup_, QTextStream& out_, QTextStream& err_, QObject* parent)
    : QObject(parent)
    , setup(std::move(setup_))
    , out(out_)
    , err(err_)
    , clock(std::make_shared<SystemClock>())
{
    if (!setup.log_dir.isEmpty())
        logs = std::make_unique<LogDir>(setup.log_dir, err);
}

Station::~Station() = default;

void Station::flash_all(const QStringList& ports)
{
    // One look at the system for all of them: each look lists every port it has.
    const auto list = setup.ports ? setup.ports : std::make_shared<const SystemPorts>(ports, QList<UsbMatch>());
    const QVector<PresentPort> now = list->present();
    for (const QString& port : ports) {
        const auto listed = std::find_if(now.cbegin(), now.cend(), [&port](const PresentPort& p) { return p.name == port; });
        flash(listed != now.cend() ? *listed : PresentPort{port, QString(), QString()});
    }
    // Nothing to run: end once the event loop runs, so that its owner hears of it.
    if (!updating())
        QMetaObject::invokeMethod(this, &Station::finish, Qt::QueuedConnection);
}

void Station::watch(std::unique_ptr<PortWatch> watcher_)
{
    watcher = std::move(watcher_);
    clock = watcher->time();
    connect(watcher.get(), &PortWatch::appeared, this, &Station::on_appeared);
    connect(watcher.get(), &PortWatch::gone, this, &Station::on_gone);
    // With the boxes' lines, for these are no failures; beside them with
    // --json, where standard output carries JSON only.
    QTextStream* told = setup.json ? &err : &out;
    connect(watcher.get(), &PortWatch::said, this,
            [told](const QString& text) { *told << "kest-flash: " << text << Qt::endl; });
    watcher->start();
}

void Station::interrupt()
{
    if (ended)
        return;
    if (watcher)
        watcher->stop();
    if (!updating()) {
        finish();
        return;
    }
    interrupting = true;
    for (auto& entry : port_slots) {
        if (entry.second.updating())
            entry.second.run().interrupt();
    }
}

bool Station::updating() const
{
    return std::any_of(port_slots.cbegin(), port_slots.cend(),
                       [](const auto& entry) { return entry.second.updating(); });
}

PortSlot* Station::slot_of(const QString& port)
{
    const auto it = port_slots.find(port);
    return it != port_slots.end() ? &it->second : nullptr;
}

void Station::drop_if_idle(const QString& port)
{
    const auto it = port_slots.find(port);
    if (it != port_slots.end() && it->second.idle())
        port_slots.erase(it);
}

// A port's way through the station: on_appeared() sees it; it is a box back
// from its restart (welcome_back()), or its box is updated (flash()). Once
// the update has ended, on_run_finished() records it, expects the box back
// and sees to an appearance held back meanwhile; the box back, or its
// window over, ends the port's slot.
void Station::on_appeared(const PresentPort& port, qint64 settled_ms)
{
    if (interrupting || ended)
        return;
    const qint64 seen = clock->now_ms() - settled_ms;
    PortSlot* slot = slot_of(port.name);
    if (slot && slot->updating()) {
        // Its last box was pulled and another plugged in before that run
        // ended: this one is seen to once it has.
        slot->waiting = PortSlot::Waiting{port, seen};
        return;
    }
    if (!welcome_back(port, seen))
        flash(port);
}

bool Station::welcome_back(const PresentPort& port, qint64 seen_ms)
{
    // The latest restart first: with serial numbers, a box may have been
    // updated on this port while an earlier one is still expected elsewhere.
    const ExpectedBox* latest = nullptr;
    Restart how = Restart::none;
    for (const auto& entry : port_slots) {
        for (const ExpectedBox& box : entry.second.expected) {
            if (seen_ms - box.acked_ms > setup.restart_window.count() || (latest && box.id < latest->id))
                continue;
            const Restart as = box.recognise(port);
            if (as != Restart::none) {
                latest = &box;
                how = as;
            }
        }
    }
    if (!latest)
        return false;
    const QString from = latest->updated.name;
    const ExpectedBox back = *port_slots.at(from).take_expected(latest->id);
    drop_if_idle(from);
    restart_seen(back, port, how, std::max<qint64>(0, seen_ms - back.acked_ms));
    return true;
}

void Station::on_gone(const QString& port)
{
    if (PortSlot* slot = slot_of(port))
        slot->gone();
}

void Station::flash(const PresentPort& seen)
{
    const QString port = seen.name;
    const PortSlot* slot_now = slot_of(port);
    if ((slot_now && slot_now->updating()) || interrupting || ended)
        return;
    std::unique_ptr<ProgressPresenter> shown = setup.presenter_for(port);
    if (expects_restarts())
        shown = std::make_unique<AwaitingRestart>(std::move(shown));
    std::unique_ptr<FlashRun> run
        = make_box_run(setup, port, true, std::move(shown), logs.get(), {port, seen.serial}, err, this);
    connect(run.get(), &FlashRun::finished, this, [this, port](int code) { on_run_finished(port, code); });
    PortSlot& slot = port_slots.try_emplace(port, port).first->second;
    slot.begin(std::move(run), seen, next_start++);
    if (setup.metrics)
        setup.metrics->box_started();
    slot.run().start();
}

void Station::on_run_finished(const QString& port, int code)
{
    PortSlot& slot = port_slots.at(port);
    const FlashRun& run = slot.run();
    Result r;
    r.started = slot.started;
    r.port = port;
    r.serial = slot.seen.serial;
    r.outcome = run.outcome();
    r.ms = run.elapsed_ms();
    r.complete = run.complete();
    r.not_held = run.not_held();
    r.no_box = run.no_box();
    r.interrupted = code == flashexit::interrupted;
    if (setup.metrics)
        setup.metrics->box_ended(run, setup.no_box_fails);
    const std::shared_ptr<BoxLog> log = run.box_log();
    if (logs && log)
        logs->ended(log);
    record(r);
    const bool pulled = run.pulled();
    slot.end();
    if (watcher && !interrupting) {
        // Pulled and plugged in again between two polls, it is still a new
        // box (one seen to come back meanwhile is waiting already).
        if (pulled && !slot.waiting)
            watcher->forget(port);
        if (r.complete && expects_restarts())
            expect_back(slot, log, r.ms);
        if (slot.waiting) {
            const PortSlot::Waiting w = *slot.waiting;
            slot.waiting.reset();
            // As a fresh appearance, which may take this very slot's box as
            // back and the slot with it: nothing of `slot` is read after.
            on_appeared(w.port, clock->now_ms() - w.seen_ms);
        }
    }
    drop_if_idle(port);
    if (!updating() && (interrupting || !watcher))
        finish();
}

void Station::expect_back(PortSlot& slot, std::shared_ptr<BoxLog> log, qint64 run_ms)
{
    const int id = ++next_restart_id;
    slot.expected.append(ExpectedBox{id, slot.seen, std::move(log), clock->now_ms(), run_ms, slot.left});
    // A box back within the window is announced a settle time after it
    // appeared, and seen up to a poll late.
    const auto until = setup.restart_window + PortWatch::settle_time + 2 * PortWatch::poll_interval;
    clock->call_after(until, this, [this, port = slot.name, id] { restart_window_over(port, id); });
}

void Station::restart_window_over(const QString& port, int id)
{
    PortSlot* slot = slot_of(port);
    const std::optional<ExpectedBox> box = slot ? slot->take_expected(id) : std::nullopt;
    if (!box)
        return;
    drop_if_idle(port);
    // Gone and not back (pulled after its update, or its new firmware does
    // not start): nothing to say; either way the port's next box is a new one.
    if (!box->left && !ended && !interrupting)
        restart_seen(*box, box->updated, Restart::stayed, setup.restart_window.count());
}

void Station::restart_seen(const ExpectedBox& box, const PresentPort& port, Restart how, qint64 ms)
{
    Result r;
    r.started = next_start++;
    r.port = port.name;
    r.serial = port.serial.isEmpty() ? box.updated.serial : port.serial;
    r.outcome = restart_words(how, ms);
    if (port.name != box.updated.name)
        r.outcome += QStringLiteral(" (updated on %1)").arg(box.updated.name);
    r.ms = ms;
    r.restart = how;
    setup.presenter_for(port.name)->remark(outcomes::label(how), ms, r.outcome + restart_cue(how));
    if (box.log) {
        box.log->add(QStringLiteral("%1 ").arg(box.run_ms + clock->now_ms() - box.acked_ms, 7) + r.outcome);
        logs->ended(box.log);
    }
    if (setup.metrics)
        setup.metrics->box_restarted(how);
    record(r);
}

void Station::record(const Result& r)
{
    done.insert(std::upper_bound(done.begin(), done.end(), r,
                                 [](const Result& a, const Result& b) { return a.started < b.started; }),
                r);
}

void Station::finish()
{
    if (ended)
        return;
    ended = true;
    if (logs)
        logs_lost = logs->finish();
    const Totals t = totals();
    print_summary(t);
    int code = flashexit::ok;
    if (interrupting)
        code = flashexit::interrupted;
    else if (t.failed > 0 || t.not_held > 0 || t.back_or_other > 0 || (!watcher && t.updated == 0))
        code = flashexit::failed; // a run that updated nothing, or left a box it could not tell, did not do its job
    emit finished(code);
}

Station::Totals Station::totals() const
{
    // Each result lands in one count, the first that fits. Restarts are tested first so that they
    // never add to the updates or failures. A port without a box falls through to `failed` when
    // no_box_fails is set.
    Totals t;
    for (const Result& r : done) {
        if (r.restart == Restart::back)
            ++t.back;
        else if (r.restart == Restart::back_or_other)
            ++t.back_or_other;
        else if (r.restart == Restart::stayed)
            ++t.stayed;
        else if (r.complete)
            ++t.updated;
        else if (r.not_held)
            ++t.not_held;
        else if (r.interrupted)
            ++t.interrupted;
        else if (r.no_box && !setup.no_box_fails)
            ++t.no_box;
        else
            ++t.failed;
    }
    return t;
}

void Station::print_summary(const Totals& t)
{
    // One object on one line, like the event lines before it. In verify mode `updated` holds the
    // boxes that passed, so it goes out as "verified".
    if (setup.json) {
        QJsonArray ports;
        for (const Result& r : qAsConst(done)) {
            ports.append(QJsonObject{{QStringLiteral("port"), r.port},
                                     {QStringLiteral("serial"), r.serial},
                                     {QStringLiteral("result"), r.outcome},
                                     {QStringLiteral("ok"), r.complete},
                                     {QStringLiteral("ms"), r.ms}});
        }
        QJsonObject summary{{QStringLiteral("summary"), ports},
                            {QStringLiteral("failed"), t.failed},
                            {QStringLiteral("no_box"), t.no_box},
                            {QStringLiteral("interrupted"), t.interrupted},
                            {QStringLiteral("back"), t.back},
                            {QStringLiteral("back_or_other"), t.back_or_other},
                            {QStringLiteral("stayed"), t.stayed}};
        if (logs)
            summary.insert(QStringLiteral("logs_lost"), logs_lost);
        if (verifying()) {
            summary.insert(QStringLiteral("verified"), t.updated);
            summary.insert(QStringLiteral("not_held"), t.not_held);
        } else {
            summary.insert(QStringLiteral("updated"), t.updated);
        }
        out << QJsonDocument(summary).toJson(QJsonDocument::Compact) << Qt::endl;
        return;
    }

    // Columns start as wide as their headings and grow to the longest entry, so the rows line up
    // even when all values are short.
    int port_width = int(qstrlen("port"));
    int serial_width = int(qstrlen("serial"));
    int outcome_width = int(qstrlen("result"));
    constexpr int time_width = 8; // "1234.5 s"
    for (const Result& r : qAsConst(done)) {
        port_width = std::max(port_width, int(r.port.size()));
        serial_width = std::max(serial_width, int(or_dash(r.serial).size()));
        outcome_width = std::max(outcome_width, int(r.outcome.size()));
    }
    const auto row = [&](const QString& port, const QString& serial, const QString& outcome,
                         const QString& time) {
        out << port.leftJustified(port_width) << "  " << serial.leftJustified(serial_width) << "  "
            << outcome.leftJustified(outcome_width) << "  " << time.rightJustified(time_width) << '\n';
    };
    out << '\n';
    row(QStringLiteral("port"), QStringLiteral("serial"), QStringLiteral("result"), QStringLiteral("time"));
    for (const Result& r : qAsConst(done))
        row(r.port, or_dash(r.serial), r.outcome, seconds(r.ms));
    // The main counts are shown even when zero, the rest only when there is something to tell: "2
    // updated, 0 failed, 1 without a box".
    QStringList counts{QStringLiteral("%1 updated").arg(t.updated), QStringLiteral("%1 failed").arg(t.failed)};
    if (verifying())
        counts = QStringList{QStringLiteral("%1 verified").arg(t.updated),
                             QStringLiteral("%1 not holding this image").arg(t.not_held),
                             QStringLiteral("%1 failed").arg(t.failed)};
    if (t.no_box > 0)
        counts.append(QStringLiteral("%1 without a box").arg(t.no_box));
    if (t.interrupted > 0)
        counts.append(QStringLiteral("%1 interrupted").arg(t.interrupted));
    if (t.back > 0)
        counts.append(QStringLiteral("%1 back after restart").arg(t.back));
    if (t.back_or_other > 0)
        counts.append(QStringLiteral("%1 back after restart or another box, not updated").arg(t.back_or_other));
    if (t.stayed > 0)
        counts.append(QStringLiteral("%1 stayed through restart").arg(t.stayed));
    out << counts.join(QStringLiteral(", ")) << Qt::endl;
}
