// Fuzz target: the update worker driven through every step by replies taken
// from the fuzz input (see RawReplies for the input's layout). Checks, on
// every input: no crash, no Qt warning; the events follow the worker's table
// with exactly one final event, last; one port open at a time and none left
// open; unstuffing agrees
// with an independent one; the pattern of attempts; and a success only when
// the reply that ended the check step confirmed the checksum of the image
// sent, the info reply carried the image's identity and the erase and ok
// replies were accepted. A refused block ends the update; silence, a short
// reply or a port failure pass the block over. In fast mode each read ends
// exactly where an independent frame finder says the reply's frame ends.
#include "boxcmd.h"
#include "eventrules.h"
#include "firmwareimage.h"
#include "boxlink.h"
#include "plainrules.h"
#include "rawreplies.h"
#include "testimage.h"
#include "updateplan.h"
#include "virtualfacility.h"
#include "workerrun.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// run() is the worker's thread body; here it runs on the fuzzer's thread.
struct TestImage
{
    QString path;
    firmware::PreparedImage prepared;
};

QTemporaryDir* image_dir = nullptr;
bool verbose = false; // KEST_FUZZ_VERBOSE set: print each input's events
TestImage images[2]; // RawReplies::image(false), and (true) for setup_big_image

[[noreturn]] void finding(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "fuzz_worker: %s %s\n", what, qPrintable(detail));
    std::abort();
}

void on_qt_message(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        finding("Qt warning:", text);
}

TestImage write_image(const QString& name, bool big)
{
    const QByteArray image = RawReplies::image(big);
    TestImage out{testimage::write_file(image_dir->filePath(name), image), firmware::prepare_image(image)};
    if (!out.prepared.usable)
        finding("the test image is not usable", out.path);
    return out;
}

// Independent of the engine: unstuffing, reply acceptance, the image checksum.
QByteArray plain_dehead(const QByteArray& in)
{
    QByteArray out;
    bool partner_due = false;
    for (const char c : in) {
        const bool start = quint8(c) == boxlink::FStart;
        if (partner_due && start) {
            partner_due = false;
            continue;
        }
        out.append(c);
        partner_due = start;
    }
    return out;
}

// Where the first whole frame ends: start byte, then unstuffed bytes up to
// the count its length byte gives, an 0xA5 that may still be waiting for its
// partner (the last byte in) not counted; 0 when there is none.
int plain_frame_end(const QByteArray& in)
{
    const int start = in.indexOf(char(boxlink::FStart));
    if (start < 0)
        return 0;
    for (int end = start + 1; end <= in.size(); ++end) {
        QByteArray out;
        bool partner_due = false;
        for (const char c : in.mid(start, end - start)) {
            const bool a5 = quint8(c) == boxlink::FStart;
            if (partner_due && a5) {
                partner_due = false;
                continue;
            }
            out.append(c);
            partner_due = a5;
        }
        // A lone 0xA5 is a plain byte once the byte after it is known not to be its partner.
        if (partner_due && end < in.size() && quint8(in[end]) != boxlink::FStart)
            partner_due = false;
        if (!partner_due && out.size() >= 3 && out.size() == quint8(out[2]) + 4)
            return end;
    }
    return 0;
}

quint8 command_of(const QByteArray& frame)
{
    return frame.size() > 3 ? quint8(frame[3]) : 0;
}

// One frame sent on the box's port and the reads that followed it.
struct Exchange
{
    QByteArray frame; // unstuffed
    bool sent = true;
    std::vector<VirtualFacility::Op> reads;
};

std::vector<Exchange> exchanges(const VirtualFacility& facility)
{
    std::vector<Exchange> out;
    for (const VirtualFacility::Op& op : facility.ops()) {
        if (op.port != RawReplies::port || (op.kind != VirtualFacility::Op::Write && op.kind != VirtualFacility::Op::Read))
            continue;
        if (op.kind == VirtualFacility::Op::Write)
            out.push_back({boxlink::dehead(op.bytes), op.ok, {}});
        else if (out.empty())
            finding("a read before any write");
        else
            out.back().reads.push_back(op);
    }
    return out;
}

// The bytes of all reads after one frame: the erase step's reply, which in
// fast mode may come in several reads (at the protocol timing every read
// before the last one is empty).
QByteArray read_bytes(const Exchange& e)
{
    QByteArray bytes;
    for (const VirtualFacility::Op& read : e.reads)
        bytes += read.bytes;
    return bytes;
}

// The unstuffed reply that decided the last exchange of `code`; empty when none.
QByteArray last_reply(const std::vector<Exchange>& all, quint8 code)
{
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (command_of(it->frame) == code)
            return plain_dehead(read_bytes(*it));
    }
    return QByteArray();
}

// Fast mode: a reply read ends at its frame's end, never later, and the
// engine's frame finder agrees with the plain one.
void check_framed_reads(const std::vector<Exchange>& all)
{
    // Discovery reads its 7 bytes as it always does: the worker's port
    // begins after the boot-entry frame.
    const auto boot_entry = std::find_if(all.begin(), all.end(), [](const Exchange& e) {
        return command_of(e.frame) == boxlink::cmd_boot_entry;
    });
    if (boot_entry == all.end())
        return;
    for (auto it = boot_entry + 1; it != all.end(); ++it) {
        const Exchange& e = *it;
        const QByteArray bytes = read_bytes(e);
        const int end = plain_frame_end(bytes);
        if (boxlink::frame_end(bytes) != end)
            finding("frame ends differ:", QString::fromLatin1(bytes.toHex(' ')));
        if (end > 0 && end != bytes.size())
            finding("a framed read took bytes after its frame:", QString::fromLatin1(bytes.toHex(' ')));
    }
}

// The attempts' pattern: one read per send (ten at most for erase, or in
// fast mode one wait in fast_erase_slices reads), three
// sends at most; in the write step a refused block ends the update, silence,
// a short reply or a port failure pass the block over, and a reply refused
// by acceptance has the block sent again.
void check_attempts(const std::vector<Exchange>& all, int result, bool fast)
{
    const int erase_limit = fast ? updateplan::fast_erase_slices : updateplan::erase_reads;
    int in_a_row = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Exchange& e = all[i];
        const quint8 code = command_of(e.frame);
        in_a_row = i > 0 && all[i - 1].frame == e.frame ? in_a_row + 1 : 1;
        if (in_a_row > updateplan::max_attempts)
            finding("a frame sent more than three times in a row:", QString::fromLatin1(e.frame.toHex(' ')));
        if (int(e.reads.size()) > (code == boxlink::cmd_erase ? erase_limit : 1))
            finding("too many reads after one frame:", QString::fromLatin1(e.frame.toHex(' ')));
        if (code != boxlink::cmd_write)
            continue;

        const bool last = i + 1 == all.size();
        const bool sent_again = !last && all[i + 1].frame == e.frame;
        const bool port_failed = !e.sent || e.reads.empty() || !e.reads.front().ok;
        const QByteArray reply = port_failed ? QByteArray() : plain_dehead(e.reads.front().bytes);
        const bool accepted = plainrules::accepted(reply, boxlink::cmd_write);
        if (accepted && reply.size() >= 10 && reply[9] != 0) {
            if (!last || result != updateplan::failure_value)
                finding("a refused block did not end the update");
        } else if (port_failed || reply.isEmpty() || accepted) {
            if (sent_again)
                finding("a block passed over or written was sent again");
        } else if (in_a_row < updateplan::max_attempts && !sent_again) {
            finding("a block whose reply was refused was not sent again");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(on_qt_message);
    verbose = qEnvironmentVariableIsSet("KEST_FUZZ_VERBOSE");
    image_dir = new QTemporaryDir; // lives for the whole fuzzing session
    if (!image_dir->isValid())
        finding("no temporary directory");
    images[0] = write_image(QStringLiteral("one_block.bin"), false);
    images[1] = write_image(QStringLiteral("three_blocks.bin"), true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool big = size > 0 && (data[0] & RawReplies::setup_big_image);
    const bool fast = size > 0 && (data[0] & RawReplies::setup_fast);
    const TestImage& image = images[big ? 1 : 0];
    auto facility = std::make_shared<VirtualFacility>();
    RawReplies::serve(*facility, data, size, image.prepared.identity);

    // On this thread: the fuzzer needs the run to be the same every time.
    WorkerRun run(image.path, facility);
    run.worker().set_fast(fast);
    run.go_here();
    const eventrules::Events& events = run.events();

    if (verbose) {
        QStringList shown;
        for (const auto& e : events)
            shown << QStringLiteral("%1 %2").arg(e.first).arg(e.second);
        std::fprintf(stderr, "events: %s\n", qPrintable(shown.join(", ")));
    }
    const QByteArray& prepared = image.prepared.data;
    // The event rules, and the line's rules once the worker is released.
    const QStringList broken = run.broken();
    if (!broken.isEmpty())
        finding("rules broken:", broken.join("; "));
    for (const VirtualFacility::Op& op : facility->ops()) {
        if (op.kind == VirtualFacility::Op::Read && boxlink::dehead(op.bytes) != plain_dehead(op.bytes))
            finding("unstuffing differs:", QString::fromLatin1(op.bytes.toHex(' ')));
    }

    const int result = eventrules::result(events);
    const std::vector<Exchange> all = exchanges(*facility);
    check_attempts(all, result, fast);
    if (fast)
        check_framed_reads(all);
    if (result != updateplan::success_value)
        return 0;

    QByteArray payload(2, '\0');
    boxlink::append_u32(payload, boxlink::app_address);
    boxlink::append_u32(payload, quint32(prepared.size()));
    boxlink::append_u32(payload, plainrules::checksum(prepared));
    const auto check = std::find_if(all.rbegin(), all.rend(),
                                    [](const Exchange& e) { return command_of(e.frame) == boxlink::cmd_check; });
    if (check == all.rend() || check->frame.mid(4, check->frame.size() - 5) != payload)
        finding("success, but the check frame did not carry the image's length and checksum");
    const QByteArray check_reply = last_reply(all, boxlink::cmd_check);
    if (!plainrules::accepted(check_reply, boxlink::cmd_check) || check_reply.size() < 6 || check_reply[5] != 0)
        finding("success without the box confirming the checksum:", QString::fromLatin1(check_reply.toHex(' ')));

    const QByteArray info_reply = last_reply(all, boxlink::cmd_info);
    if (!plainrules::accepted(info_reply, boxlink::cmd_info) || info_reply.mid(4, 13) != image.prepared.identity)
        finding("success without the box's identity:", QString::fromLatin1(info_reply.toHex(' ')));

    const QByteArray erase_reply = last_reply(all, boxlink::cmd_erase);
    if (!plainrules::accepted(erase_reply, boxlink::cmd_erase) || erase_reply.size() < 6 || erase_reply[5] != 0)
        finding("success without an erase confirmed:", QString::fromLatin1(erase_reply.toHex(' ')));

    if (!plainrules::accepted(last_reply(all, boxlink::cmd_ok), boxlink::cmd_ok))
        finding("success without the ok command acknowledged");
    return 0;
}
