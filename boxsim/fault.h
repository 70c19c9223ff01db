#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <optional>
#include <vector>

namespace boxsim {

using std::chrono::milliseconds;

// One misbehaviour of the emulated box: what it does wrong, to which command,
// and when. Written on the command line as COMMAND:KIND[=VALUE][@QUALIFIER...],
// e.g. "write:silent@block=5", "erase:late=300ms", "info:corrupt=4@times=1".
struct Fault
{
    enum class Kind {
        Silent,   // no reply, and the frame has no effect
        Late,     // reply `delay` later than usual
        Split,    // reply in two pieces: the first `at` line bytes, the rest `delay` later
        Corrupt,  // flip the bits `mask` of reply byte `at` (unstuffed) before stuffing
        Refuse,   // answer with status `status` and leave the flash alone (erase, write, check)
        Identity, // answer info with `identity` instead of the configured bytes
        Vanish,   // close the line after sending the reply
        Reply,    // send the line bytes `bytes` as they stand instead of the reply
    };

    quint8 command = 0;
    Kind kind = Kind::Silent;

    milliseconds delay{0};
    int at = 0;
    quint8 mask = 0xFF;
    quint8 status = 1;
    QByteArray identity;
    QByteArray bytes;

    // When it strikes; by default on every frame of `command`.
    int block = -1; // write only: just the write of block `block` (0x08004000 + 128 × block)
    int nth = 0;    // > 0: only the nth matching frame, counted from 1
    int times = 0;  // > 0: only the first `times` matching frames

    // True for the hit-th frame (from 1) that matched command and block.
    bool strikes_on(int hit) const;
};

// Parses the compact text form; on failure returns nothing and sets *error.
std::optional<Fault> parse_fault(const QString& text, QString* error);
// Parses every rule of `texts`, in order; on the first that fails returns
// nothing and sets *error to that rule and why.
std::optional<std::vector<Fault>> parse_faults(const QStringList& texts, QString* error);

// Durations: "300ms", "1.5s", "2s", or a plain number of milliseconds.
std::optional<milliseconds> parse_duration(const QString& text);
// Identity bytes: 26 hex digits, or 13 characters taken as Latin-1 text.
std::optional<QByteArray> parse_identity(const QString& text);

// Names used on the command line and in the log: test, info, erase, write,
// check, ok, boot (the boot-entry command).
std::optional<quint8> command_code(const QString& name);
QString command_name(quint8 code);

// The grammar, as --help shows it.
QString fault_syntax_help();

} // namespace boxsim
