#pragma once

// Trying a run on a real line again, only on the box's evidence. A busy
// machine may deliver a reply after the host's read window for it closed, and
// the worker then retries or fails as the protocol lets it; a test that needs
// the run to get somewhere may drop such a try. Anything else that went wrong
// in a try (a crash, a sanitizer's report, a Qt warning, broken event rules,
// a failure with no late line in the box's record) fails the test at once, so
// that a fault showing one run in three is caught every time it shows.
#include "boxemulator.h"
#include "ptybox.h"
#include "testline.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

class WorkerRun;

namespace retry {

// Tries of one run at most, the first included.
constexpr int tries_when_late = 3;

// The longest the host waits for the reply to a frame of `command`, by the
// update plan: a discovery probe's read, an erase's reads and pauses, one read
// of the worker's port otherwise.
std::chrono::milliseconds read_window(quint8 command);

// The host's side of one box's line as the host's link recorded it
// (testline::RecordingFacility), on the box's record clock: each write and
// read on the lines the box was on, in order.
struct HostLine
{
    struct Op
    {
        bool write = false;
        QString port;
        std::chrono::milliseconds began{0}, ended{0};
        QByteArray bytes; // sent, or returned by the read
    };
    std::vector<Op> ops;
};
HostLine host_line(const testline::HostRecord& record, const boxsim::PtyBox& box);

// What the box's record shows of a late line, one line each, naming the box
// by `box`; empty when nothing was late. A fault the box was set to commit is
// no evidence but by a reply it made late.
// - The box's own: a reply that left the box longer after its frame came
//   than the host's read window for it lasts, by the update plan.
// - With the host's record (`host`): a reply that left after the host's read
//   window for its frame had closed, the reads on that line from the write
//   that carried the frame to the next write. A host that read the reply in
//   time and sent the frame again anyway (one that drops what it reads) shows
//   none: its window closed after the reply left.
// - Without it (a host in another process): a request and the same again
//   taken by one read of the line, the first having waited there past the
//   host's window; a probe answered that the host went no further after. A
//   request sent again is no evidence then, whenever it came: nothing shows
//   whether the host's window for it had closed.
QStringList late_line(const std::vector<boxsim::Frame>& frames, const QString& box, const HostLine* host = nullptr);

// What became of one try, as the test judged it.
struct Try
{
    bool done = false;    // it ended as the test needs
    QString failure;      // what happened when not done
    bool crashed = false; // it crashed or hung; a Qt warning is fatal in tests, so it crashes too
    bool sanitizer = false; // a sanitizer reported
    QStringList broken;   // the event rules it broke (the worker's events, kest-flash's --json events)
    QStringList evidence; // late_line() of every box of the try
};

// A worker's try as it stands once `run` has ended (`ended`: WorkerRun::go()
// returned true) on the `boxes`' lines: released and judged by the event
// rules, its boxes' records read for evidence beside the host's record of
// its link (`host`: the RecordingFacility's, which the worker was given).
// `done` says whether it ended as the test needs; it is also the failure's
// text when not.
Try of_worker(WorkerRun& run, bool ended, bool done, std::initializer_list<const boxsim::PtyBox*> boxes,
              const testline::HostRecord& host);

// The outcome of every try of one run.
struct Verdict
{
    bool passed = false;
    QString why;         // why it failed, for the test's failure message
    QStringList dropped; // each dropped try and its evidence
    int tries = 0;
};

// Runs `one(attempt)` (from 1) until a try is done, up to tries_when_late
// times. A try that is not done is dropped, and logged with its evidence, only
// when it neither crashed nor had a sanitizer report nor broke an event rule,
// and the boxes' records show a late line; any other ends the run failed.
// Every try's broken rules fail it, a done one's too. `what` names the run.
Verdict until_done(const QString& what, const std::function<Try(int attempt)>& one);

} // namespace retry
