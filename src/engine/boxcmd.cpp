/*
 * Carries out a firmware update over a serial line on a worker thread. run() walks a table of
 * steps, announces each by a signal before it starts, and stops at the first one that returns
 * false. The steps hand their results on through members: box_found() leaves the port's name in
 * com, app_boot() opens it as serial, and app_info() fills prog_data, which erasing, writing and
 * checking then use. Requests go through send_cmd() and receive_ans(), and the steps do their own
 * retrying. A stop request is noticed between tries and during pauses, and ends the run as a
 * failure if a step gives up for it.
 */
#include "boxcmd.h"

#include "firmwareimage.h"
#include "boxlink.h"
#include "systemserialfacility.h"
#include "updateplan.h"

#include <QFile>

#include <algorithm>

using std::chrono::milliseconds;

using updateplan::erase_poll_pause;
using updateplan::erase_reads;
using updateplan::fast_erase_wait;
using updateplan::identity_pause;
using updateplan::max_attempts;
using updateplan::stop_check_slice;

// A null facility is replaced by the system's, so the other methods use the pointer without
// testing it.
MySerial::MySerial(const QString& fname, std::shared_ptr<SerialFacility> facility_)
    : file_name(fname)
    , facility(facility_ ? std::move(facility_) : std::make_shared<SystemSerialFacility>())
{
}

MySerial::~MySerial()
{
    requestInterruption();
    // The steps use serial without a lock, so the thread must have ended before the port is closed
    // here.
    wait();
    const std::lock_guard<std::mutex> done(run_done);
    if (serial)
        serial->close();
}

// QThread's own method is not virtual, so a call through a QThread pointer would set the flag
// without waking the facility. The flag is set first, so that a woken sleeper already finds
// stopping() true.
void MySerial::requestInterruption()
{
    QThread::requestInterruption();
    facility->wake();
}

void MySerial::load_file(const QString& fname)
{
    file_name = fname;
}

// These bytes take precedence over the file, which app_info() then does not open.
void MySerial::set_image(const QByteArray& bytes)
{
    image_bytes = bytes;
}

void MySerial::run()
{
    using updateplan::Step;
    // The order of the entries is the order of execution.
    struct Entry { Step step; Step_fn run; };
    static const Entry steps[] = {
        {Step::found, &MySerial::box_found},
        {Step::boot, &MySerial::app_boot},
        {Step::info, &MySerial::app_info},
        {Step::erase, &MySerial::app_erase},
        {Step::write, &MySerial::app_write},
        {Step::check, &MySerial::app_check},
        {Step::ok, &MySerial::app_reboot},
    };
    static_assert(sizeof steps / sizeof steps[0] == updateplan::step_count, "one entry per step");

    int result = updateplan::success_value;
    for (const Entry& e : steps) {
        // A step left out by the plan is not announced and does not count as a failure.
        if (!updateplan::runs(e.step, plan_mode))
            continue;
        if (!disp_msg_value(updateplan::event_name(e.step), updateplan::start_value(e.step), e.run)) {
            result = updateplan::failure_value;
            break;
        }
    }

    // The port stays open until the worker is released; it is released on the
    // owner's thread, so hand it over before this thread ends. Whatever else
    // the facility held is let go here, on the thread that opened it.
    facility->release_held();
    if (serial)
        serial->hand_over(thread());
    // Sent after the hand-over, so a receiver that releases the worker at once finds the port
    // already given to its owner's thread.
    emit state_signal(updateplan::final_event(), result);
    const std::lock_guard<std::mutex> done(run_done);
}

bool MySerial::disp_msg_value(const QString& name, int value, Step_fn step)
{
    emit state_signal(name, value);
    return (this->*step)();
}

bool MySerial::stopping() const
{
    return isInterruptionRequested();
}

void MySerial::pause(milliseconds duration)
{
    if (facility->wakeable()) {
        // A stop request wakes the facility's sleep.
        if (duration.count() > 0 && !stopping())
            facility->sleep(duration);
        return;
    }
    // The last slice is cut to what remains: a pause of two and a half slices sleeps one, one and
    // a half slice, with a look at the stop request before each.
    while (duration.count() > 0 && !stopping()) {
        const milliseconds slice = std::min(duration, stop_check_slice);
        facility->sleep(slice);
        duration -= slice;
    }
}

QByteArray MySerial::adhead(const QByteArray& frame)
{
    return boxlink::adhead(frame);
}

QByteArray MySerial::dehead(const QByteArray& received)
{
    return boxlink::dehead(received);
}

bool MySerial::send_cmd(quint8 cmd, const QByteArray& payload)
{
    // In fast mode a reply that came too late for its read must not be
    // taken for the answer to this request.
    return serial && (!fast || serial->discard_input())
        && serial->write(adhead(boxlink::build_frame(cmd, payload)));
}

// No value means the port is not open or failed; an empty array means that it worked but nothing
// came. erase_reply() depends on the difference, as it goes on polling only after silence.
std::optional<QByteArray> MySerial::receive_ans(int n)
{
    QByteArray received;
    if (!serial)
        return std::nullopt;
    const bool read = fast ? serial->read_frame(n, boxlink::link_timeout, &received)
                           : serial->read(n, &received);
    if (!read)
        return std::nullopt;
    return dehead(received);
}

std::optional<QByteArray> MySerial::exchange(quint8 cmd, const QByteArray& payload)
{
    // A failed send returns at once instead of waiting out a read for an answer that cannot come.
    if (!send_cmd(cmd, payload))
        return std::nullopt;
    return receive_ans();
}

bool MySerial::box_found()
{
    // Cleared first, since a name left in com is what marks the search as successful.
    com.clear();
    const QStringList ports = facility->list_ports();
    for (const QString& name : ports) {
        if (stopping())
            break;
        std::unique_ptr<SerialLink> link = facility->open(name, boxlink::probe_timeout);
        if (!link)
            continue;
        QByteArray answer;
        const bool good = link->write(boxlink::probe_frame())
            && link->read(boxlink::probe_answer_size, &answer)
            && boxlink::probe_answer_good(answer);
        // The boot entry frame goes only to a port that answered the probe well. If this write
        // fails, com stays empty and the search moves on to the next port.
        if (good && link->write(boxlink::boot_entry_frame()))
            com = name;
        // Closed even when it is the right port, because app_boot() opens it again with the
        // longer-lived link's own time-out.
        link->close();
        if (!com.isEmpty())
            break;
    }
    return !com.isEmpty();
}

// The port opened here serves the later steps and is not closed on failure; the destructor does
// that. A failed write or read uses up a try just as a refused reply does.
bool MySerial::app_boot()
{
    if (stopping())
        return false;
    serial = facility->open(com, boxlink::link_timeout);
    if (!serial)
        return false;
    for (int attempt = 0; attempt < max_attempts && !stopping(); ++attempt) {
        const auto reply = exchange(boxlink::cmd_test, QByteArray(1, '\0'));
        if (reply && boxlink::reply_accepted(*reply, boxlink::cmd_test))
            return true;
    }
    return false;
}

bool MySerial::app_info()
{
    QByteArray image;
    bool read_ok = true;
    if (image_bytes) {
        image = *image_bytes;
    } else {
        QFile file(file_name);
        read_ok = file.open(QIODevice::ReadOnly);
        if (read_ok)
            image = file.readAll();
    }
    const firmware::PreparedImage prepared = firmware::prepare_image(image);
    // Later steps work with the prepared bytes, not with those of the file.
    prog_data = prepared.data;
    // An unreadable or unusable image ends the step before an info request is sent.
    if (!read_ok || !prepared.usable)
        return false;

    const quint8 code = boxlink::cmd_info;
    if (stopping())
        return false;
    pause(identity_pause);
    for (int attempt = 0; attempt < max_attempts && !stopping(); ++attempt) {
        const auto reply = exchange(code, QByteArray(1, '\0'));
        if (!reply || !boxlink::reply_accepted(*reply, code))
            continue;
        if (reply->size() < boxlink::identity_at + boxlink::identity_size)
            continue;
        box_id = reply->mid(boxlink::identity_at, boxlink::identity_size);
        // Another identity does not end the step but uses up a try. box_id keeps the last identity
        // read, matching or not.
        if (box_id == prepared.identity)
            return true;
    }
    return false;
}

bool MySerial::app_erase()
{
    const quint8 code = boxlink::cmd_erase;
    const QByteArray payload = boxlink::erase_payload(quint32(prog_data.size()));
    for (int attempt = 0; attempt < max_attempts && !stopping(); ++attempt) {
        if (!send_cmd(code, payload))
            continue;
        const std::optional<QByteArray> reply = erase_reply();
        if (reply && boxlink::reply_accepted(*reply, code)
            && boxlink::status_ok(*reply, boxlink::erase_status_at))
            return true;
    }
    return false;
}

// Called right after a successful send_cmd(), so serial is open. The result is empty if the box
// stayed silent, and app_erase() then sends the request again while tries remain.
std::optional<QByteArray> MySerial::erase_reply()
{
    // The box answers only when erasing is done.
    if (fast) {
        // One wait, in slices so that a stop request is seen; a frame begun
        // in one slice is finished in the next.
        QByteArray received;
        // Counts slices, not measured time: a read that returns early still uses up a whole slice.
        for (milliseconds waited{0}; waited < fast_erase_wait && !stopping(); waited += stop_check_slice) {
            if (!serial->read_frame(boxlink::max_reply, stop_check_slice, &received))
                return std::nullopt;
            if (boxlink::frame_end(received) > 0 || received.size() >= boxlink::max_reply)
                break;
        }
        return dehead(received);
    }
    // Poll with pauses.
    std::optional<QByteArray> reply;
    for (int read = 0; read < erase_reads && !stopping(); ++read) {
        reply = receive_ans();
        // Ends on a failed port or on the first bytes, complete or not; app_erase() judges them.
        if (!reply || !reply->isEmpty())
            break;
        pause(erase_poll_pause);
    }
    return reply;
}

// Fails only on a stop request or a bad status from the box. A block whose tries are all refused
// is passed over like a silent one, and app_check() later puts the size and checksum of the whole
// image to the box.
bool MySerial::app_write()
{
    const quint8 code = boxlink::cmd_write;
    const QString write_event = updateplan::event_name(updateplan::Step::write);
    const int k = prog_data.size() / boxlink::block_size;
    for (int j = 0; j < k; ++j) {
        const int p = updateplan::write_progress(j, k);
        const QByteArray payload = boxlink::write_payload(j, prog_data);
        for (int attempt = 0; attempt < max_attempts; ++attempt) {
            if (stopping())
                return false;
            // Sent for each try, so a repeated block reports the same progress again.
            emit state_signal(write_event, p);
            const auto reply = exchange(code, payload);
            if (!reply || reply->isEmpty())
                break;    // silence or a failed port: pass the block over
            if (!boxlink::reply_accepted(*reply, code))
                continue; // refused: try the block again
            if (reply->size() <= boxlink::write_status_at)
                break;    // too short to judge: pass the block over
            if (!boxlink::status_ok(*reply, boxlink::write_status_at))
                return false; // the box refused the block
            break;
        }
    }
    return true;
}

bool MySerial::app_check()
{
    const quint8 code = boxlink::cmd_check;
    const QByteArray payload = boxlink::check_payload(quint32(prog_data.size()),
                                                      firmware::image_checksum(prog_data));
    // Tells a box that answered no from one that gave no usable answer. A no followed by silence
    // still counts as refused.
    bool said_no = false;
    for (int attempt = 0; attempt < max_attempts && !stopping(); ++attempt) {
        const auto reply = exchange(code, payload);
        if (!reply || !boxlink::reply_accepted(*reply, code) || reply->size() <= boxlink::check_status_at)
            continue;
        if (boxlink::status_ok(*reply, boxlink::check_status_at))
            return true;
        // A no does not end the step; the question is repeated while tries remain.
        said_no = true;
    }
    refused = said_no;
    return false;
}

// Without an accepted answer the whole update is reported as failed, even though the check before
// it passed.
bool MySerial::app_reboot()
{
    const quint8 code = boxlink::cmd_ok;
    for (int attempt = 0; attempt < max_attempts && !stopping(); ++attempt) {
        const auto reply = exchange(code, QByteArray(1, '\0'));
        if (reply && boxlink::reply_accepted(*reply, code))
            return true;
    }
    return false;
}
