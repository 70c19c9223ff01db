/*
 * Runs one update by the real worker against an emulated box and gathers broken promises as texts
 * in breaks_. run() writes the schedule's image to image_path_, then takes the virtual-time or the
 * pseudo-terminal path. Both let the worker finish, collect its rule breaks, fill events_, took_
 * and frames_, and end in judge(). Since result() reads events_, that has to be filled before
 * anything is judged. A broken promise does not cut the run short, whereas an image or
 * pseudo-terminal that cannot be set up is fatal.
 */
#include "soakrun.h"

#include "boxcmd.h"
#include "boxlink.h"
#include "firmwareimage.h"
#include "linerules.h"
#include "ptybox.h"
#include "systemserialfacility.h"
#include "testline.h"
#include "updateplan.h"
#include "virtualfacility.h"
#include "workerrun.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

using std::chrono::milliseconds;

namespace {

// Hang guards: far beyond any update the time-outs allow.
constexpr milliseconds virtual_wall_guard{60000};
constexpr milliseconds real_wall_guard{180000};
// Wall-clock slack of a real run over the protocol's own limit (scheduling, a loaded machine).
constexpr milliseconds real_slack{10000};

const QString box_port = QStringLiteral("ttyBOX");

// Counts for the whole process and is not reset: a run compares the values before and after
// itself. Atomic because the worker's thread can raise messages too.
std::atomic<int> qt_warnings{0};

void on_qt_message(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        ++qt_warnings;
        std::fprintf(stderr, "kest-soak: Qt says: %s\n", qPrintable(text));
    }
    if (type == QtFatalMsg)
        std::abort();
}

// Silent and Held both give an empty output; run_virtual() tells them apart by the flag it passes
// to add_port().
boxsim::Output stranger_answer(FaultSchedule::Stranger kind)
{
    boxsim::Output out;
    if (kind == FaultSchedule::Stranger::Garbage)
        out.replies.push_back({milliseconds(0), QByteArray::fromHex("21a503010000 25")});
    else if (kind == FaultSchedule::Stranger::Flood)
        out.replies.push_back({milliseconds(0), QByteArray(600, char(0x55))});
    return out;
}

} // namespace

bool SoakRun::went_on_with_identity(const std::vector<VirtualFacility::Op>& ops) const
{
    // The last read before the first erase frame is the info reply the worker accepted.
    QByteArray last_read;
    // A later read overwrites an earlier one, so replies to info tries that were repeated drop
    // out.
    for (const VirtualFacility::Op& op : ops) {
        if (op.kind == VirtualFacility::Op::Read)
            last_read = op.bytes;
        // A read leaves the frame empty, so the size test below skips it besides guarding the
        // access to byte 3.
        const QByteArray frame = op.kind == VirtualFacility::Op::Write ? boxlink::dehead(op.bytes) : QByteArray();
        if (frame.size() > 3 && quint8(frame[3]) == boxlink::cmd_erase) {
            const QByteArray reply = boxlink::dehead(last_read);
            return reply.mid(boxlink::identity_at, boxlink::identity_size)
                == firmware::prepare_image(schedule_.image).identity;
        }
    }
    // Without an erase frame there is no info reply for a success to rest on, so the caller
    // records a break.
    return false;
}

void SoakRun::count_qt_warnings()
{
    qInstallMessageHandler(on_qt_message);
}

// Keeps a reference to the schedule, which must outlive this object.
SoakRun::SoakRun(const FaultSchedule& schedule, Line line, QString image_path)
    : schedule_(schedule), line_(line), image_path_(std::move(image_path))
{
}

void SoakRun::run()
{
    QFile file(image_path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(schedule_.image) != schedule_.image.size())
        qFatal("kest-soak: cannot write the image to %s", qPrintable(image_path_));
    // Closing flushes the buffered bytes, so the worker opens a complete file.
    file.close();
    if (line_ == Line::Virtual)
        run_virtual();
    else
        run_real();
}

QString SoakRun::failed_step() const
{
    return result() == updateplan::success_value ? QString() : eventrules::last_step(events_);
}

// Counts the box's port even when the box is absent, and one block for an image that yields none.
// Two strangers and a three-block image give longest_update(3, 3).
milliseconds SoakRun::time_limit() const
{
    const int ports = int(schedule_.strangers.size()) + 1;
    const int blocks = std::max(1, schedule_.blocks());
    return updateplan::longest_update(ports, blocks);
}

void SoakRun::run_virtual()
{
    auto facility = std::make_shared<VirtualFacility>();
    int stranger = 0;
    // The lambda copies kind, because the facility calls it after the loop has moved on.
    for (FaultSchedule::Stranger kind : schedule_.strangers) {
        facility->add_port(QStringLiteral("ttyS%1").arg(stranger++),
                           [kind](const QByteArray&) { return stranger_answer(kind); },
                           kind != FaultSchedule::Stranger::Held);
    }
    // Shared with the facility so that frames and state can be read after the run. It stays null
    // when the schedule has no box, which judge() accepts.
    std::shared_ptr<boxsim::BoxEmulator> box;
    if (schedule_.box_present) {
        box = std::make_shared<boxsim::BoxEmulator>(schedule_.config);
        facility->add_box(box_port, box);
        for (int w : schedule_.failing_writes)
            facility->fail_write(box_port, w);
        for (int r : schedule_.failing_reads)
            facility->fail_read(box_port, r);
    }

    const int warnings_before = qt_warnings;
    WorkerRun run(image_path_, facility);
    run.worker().set_fast(fast_);
    if (!run.go(virtual_wall_guard))
        breaks_ << QStringLiteral("the worker hangs in virtual time");
    // The event and line rules; the worker is released first.
    breaks_ << run.broken();
    events_ = run.events();
    took_ = std::chrono::duration_cast<milliseconds>(facility->now());
    if (box)
        frames_ = box->frames();

    if (took_ > time_limit())
        breaks_ << QStringLiteral("took %1 ms of virtual time, the time-outs allow %2 ms")
                       .arg(took_.count()).arg(time_limit().count());
    if (result() == 100 && !went_on_with_identity(facility->ops()))
        breaks_ << QStringLiteral("success, but the info reply before the erase did not carry the image's identity");
    judge(box.get(), qt_warnings - warnings_before);
}

void SoakRun::run_real()
{
    boxsim::PtyBox box(schedule_.config);
    if (!box.start())
        qFatal("kest-soak: no pseudo-terminal: %s", qPrintable(box.error()));
    const QString device = box.device();
    auto facility = std::make_shared<ExtraPortsFacility>(QStringList{device});

    const int warnings_before = qt_warnings;
    QElapsedTimer clock;
    clock.start();
    WorkerRun run(image_path_, facility);
    run.worker().set_fast(fast_);
    if (!run.go(real_wall_guard))
        breaks_ << QStringLiteral("the worker still ran after %1 s").arg(real_wall_guard.count() / 1000);
    // Taken before the worker is released and the port tried again, so neither counts towards the
    // limit.
    took_ = milliseconds(clock.elapsed());
    // The event rules; the worker is released first.
    breaks_ << run.broken();
    events_ = run.events();

    // The port is free again once the worker is released: QSerialPort's lock
    // file is gone, so this process can open it. A vanished box took the line along.
    if (!box.vanished() && !testline::port_free(device))
        breaks_ << QStringLiteral("%1 cannot be opened again after the worker was released").arg(device);
    box.stop();
    frames_ = box.frames();
    if (took_ > time_limit() + real_slack)
        breaks_ << QStringLiteral("took %1 ms, the time-outs allow %2 ms").arg(took_.count()).arg(time_limit().count());
    const boxsim::BoxEmulator state = box.state();
    judge(&state, qt_warnings - warnings_before);
}

// A null box means there was none, which makes a success false by itself. A result other than 100
// is judged on warnings alone.
void SoakRun::judge(const boxsim::BoxEmulator* box, int warnings)
{
    if (warnings > 0)
        breaks_ << QStringLiteral("%1 Qt warning(s) during the run").arg(warnings);

    if (result() == 100) {
        const QStringList why = box ? linerules::false_success(*box, firmware::prepare_image(schedule_.image).data)
                                    : QStringList{QStringLiteral("there is no box")};
        if (!why.isEmpty()) {
            false_success_ = true;
            breaks_ << QStringLiteral("false success: %1").arg(why.join(", "));
        }
    }
}
