// Fuzz target: the box emulator's fault rules as typed on kest-boxsim's
// command line. Whatever the text, parsing ends in a rule or an error; a rule
// it gives keeps the grammar's promises, and an emulated box under it gets
// through a whole update's frames without harm.
#include "boxlink.h"

#include "boxemulator.h"
#include "fault.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void finding(const char* what, const QString& text)
{
    std::fprintf(stderr, "fuzz_faultrules: %s: \"%s\"\n", what, qPrintable(text));
    std::abort();
}

// A short update as the host sends it: probe, boot entry, test, info, erase
// of two blocks, both blocks, check, ok.
QByteArray session()
{
    QByteArray line;
    const auto send = [&line](quint8 cmd, const QByteArray& payload) {
        line.append(boxlink::adhead(boxlink::build_frame(cmd, payload)));
    };
    const QByteArray image(256, char(0xA5));
    send(boxlink::cmd_test, QByteArray(1, '\0'));
    line.append(boxlink::boot_entry_frame());
    send(boxlink::cmd_test, QByteArray(1, '\0'));
    send(boxlink::cmd_info, QByteArray(1, '\0'));
    send(boxlink::cmd_erase, boxlink::erase_payload(256));
    send(boxlink::cmd_write, boxlink::write_payload(0, image));
    send(boxlink::cmd_write, boxlink::write_payload(1, image));
    send(boxlink::cmd_check, boxlink::check_payload(256, 0));
    send(boxlink::cmd_ok, QByteArray(1, '\0'));
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    boxsim::parse_duration(text);
    const auto identity = boxsim::parse_identity(text);
    if (identity && identity->size() != boxlink::identity_size)
        finding("an identity of the wrong length was taken", text);

    QString error;
    const auto fault = boxsim::parse_fault(text, &error);
    if (!fault) {
        if (error.isEmpty())
            finding("a rule was refused without a reason", text);
        return 0;
    }
    const boxsim::Fault& f = *fault;
    if (!boxsim::command_code(boxsim::command_name(f.command)))
        finding("a rule for an unknown command", text);
    if (f.kind == boxsim::Fault::Kind::Corrupt && f.mask == 0)
        finding("a corruption that changes nothing", text);
    if (f.kind == boxsim::Fault::Kind::Refuse
        && (f.status == 0 || (f.command != boxlink::cmd_erase && f.command != boxlink::cmd_write
                              && f.command != boxlink::cmd_check)))
        finding("a refusal that is none, or of a command without a status", text);
    if (f.kind == boxsim::Fault::Kind::Identity && f.identity.size() != boxlink::identity_size)
        finding("a claimed identity of the wrong length", text);
    if (f.kind == boxsim::Fault::Kind::Reply && (f.bytes.isEmpty() || f.bytes.size() > 255))
        finding("an own reply of no bytes or more than 255", text);
    if ((f.nth > 0 && f.times > 0) || (f.block >= 0 && f.command != boxlink::cmd_write) || f.delay.count() < 0)
        finding("qualifiers the grammar excludes", text);

    boxsim::Config config;
    config.faults.push_back(f);
    boxsim::BoxEmulator box(config);
    const boxsim::Output out = box.receive(session());
    for (const boxsim::Reply& r : out.replies) {
        if (r.delay.count() < 0 || r.bytes.isEmpty())
            finding("a reply with no bytes or a negative delay", text);
    }
    return 0;
}
