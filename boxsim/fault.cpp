/*
 * Turns the text of fault rules into Fault values, maps command names to codes and back, and holds
 * the grammar that --help shows. parse_faults hands each text to parse_fault, which cuts it at
 * '@', sets the command, then lets parse_kind read the kind with its value and parse_qualifier the
 * rest. The command has to come first because some kinds and @block are bound to certain commands.
 * A failure comes back as an empty optional with a message in *error, and one bad rule discards
 * the whole list.
 */
#include "fault.h"

#include "boxlink.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace boxsim {

namespace {

constexpr milliseconds default_split_gap{50};

struct KindName
{
    const char* name;
    Fault::Kind kind;
};

// Matched exactly, case included. A kind added here also needs a case in the switch of parse_kind,
// and a place in needs_value if it cannot do without a value.
constexpr KindName kind_names[] = {
    {"silent", Fault::Kind::Silent},     {"late", Fault::Kind::Late},
    {"split", Fault::Kind::Split},       {"corrupt", Fault::Kind::Corrupt},
    {"refuse", Fault::Kind::Refuse},     {"identity", Fault::Kind::Identity},
    {"vanish", Fault::Kind::Vanish},     {"reply", Fault::Kind::Reply},
};

struct CommandName
{
    const char* name;
    quint8 code;
};

constexpr CommandName command_names[] = {
    {"test", boxlink::cmd_test},   {"info", boxlink::cmd_info},   {"erase", boxlink::cmd_erase},
    {"write", boxlink::cmd_write}, {"check", boxlink::cmd_check}, {"ok", boxlink::cmd_ok},
    {"boot", boxlink::cmd_boot_entry},
};

// Empty text, stray characters and int overflow clear ok, so they end as nothing, like a number
// outside min to max. Both limits are allowed values.
std::optional<int> parse_count(const QString& text, int min, int max)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return v;
}

// Decimal, or hexadecimal with 0x.
std::optional<int> parse_byte(const QString& text)
{
    bool ok = false;
    const int v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        ? text.mid(2).toInt(&ok, 16)
        : text.toInt(&ok, 10);
    if (!ok || v < 0 || v > 0xFF)
        return std::nullopt;
    return v;
}

// Gives false so that a caller can report and return in one statement. A null `error` drops the
// message.
bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// Reads the kind and its value into `f`.
bool parse_kind(Fault& f, const QString& name, const std::optional<QString>& value, QString* error)
{
    const KindName* found = nullptr;
    for (const KindName& k : kind_names) {
        if (name == QLatin1String(k.name))
            found = &k;
    }
    if (!found)
        return fail(error, QStringLiteral("unknown fault kind \"%1\"").arg(name));
    f.kind = found->kind;

    // Refuse is the one kind whose value is optional; Silent and Vanish take none. What counts is
    // the '=': "refuse" gets status 1 below, while "refuse=" has an empty value and fails in
    // parse_byte.
    const bool needs_value = f.kind == Fault::Kind::Late || f.kind == Fault::Kind::Split
        || f.kind == Fault::Kind::Corrupt || f.kind == Fault::Kind::Identity || f.kind == Fault::Kind::Reply;
    const bool takes_value = needs_value || f.kind == Fault::Kind::Refuse;
    if (needs_value && !value)
        return fail(error, QStringLiteral("\"%1\" needs a value (%1=...)").arg(name));
    if (!takes_value && value)
        return fail(error, QStringLiteral("\"%1\" takes no value").arg(name));

    // Splitting an empty string still gives one empty part, so parts.at(0) exists even then.
    const QString v = value.value_or(QString());
    const QStringList parts = v.split(QLatin1Char('/'));
    switch (f.kind) {
    case Fault::Kind::Silent:
    case Fault::Kind::Vanish:
        return true;
    case Fault::Kind::Late: {
        const auto d = parse_duration(v);
        if (!d)
            return fail(error, QStringLiteral("bad duration \"%1\"").arg(v));
        f.delay = *d;
        return true;
    }
    case Fault::Kind::Split: {
        // At least 1, since a first piece of no bytes would split nothing. "3/100ms" gives at 3
        // and delay 100 ms; a third part, as in "3/1/2", leaves `at` empty and so fails.
        const auto at = parts.size() <= 2 ? parse_count(parts.at(0), 1, 1 << 16) : std::nullopt;
        const auto gap = parts.size() == 2 ? parse_duration(parts.at(1)) : std::optional(default_split_gap);
        if (!at || !gap)
            return fail(error, QStringLiteral("split wants BYTES[/TIME], not \"%1\"").arg(v));
        f.at = *at;
        f.delay = *gap;
        return true;
    }
    case Fault::Kind::Corrupt: {
        const auto at = parts.size() <= 2 ? parse_count(parts.at(0), 0, 1 << 16) : std::nullopt;
        const auto mask = parts.size() == 2 ? parse_byte(parts.at(1)) : std::optional(0xFF);
        // A mask of 0 would flip no bit and leave the reply intact, so such a rule is turned down.
        if (!at || !mask || *mask == 0)
            return fail(error, QStringLiteral("corrupt wants BYTE[/MASK], not \"%1\"").arg(v));
        f.at = *at;
        f.mask = quint8(*mask);
        return true;
    }
    case Fault::Kind::Refuse: {
        if (f.command != boxlink::cmd_erase && f.command != boxlink::cmd_write && f.command != boxlink::cmd_check)
            return fail(error, QStringLiteral("refuse applies to erase, write and check only"));
        const auto status = value ? parse_byte(v) : std::optional(1);
        if (!status || *status == 0)
            return fail(error, QStringLiteral("refuse wants a status from 1 to 255, not \"%1\"").arg(v));
        f.status = quint8(*status);
        return true;
    }
    case Fault::Kind::Identity: {
        if (f.command != boxlink::cmd_info)
            return fail(error, QStringLiteral("identity applies to info only"));
        const auto id = parse_identity(v);
        if (!id)
            return fail(error, QStringLiteral("identity wants 26 hex digits or 13 characters, not \"%1\"").arg(v));
        f.identity = *id;
        return true;
    }
    case Fault::Kind::Reply: {
        // Whole pairs of digits are demanded here because fromHex below skips characters that are
        // no hex digits instead of failing. "A5f" has three digits and is rejected.
        static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2}){1,255}$"));
        if (!hex.match(v).hasMatch())
            return fail(error, QStringLiteral("reply wants 1 to 255 bytes in hex, not \"%1\"").arg(v));
        f.bytes = QByteArray::fromHex(v.toLatin1());
        return true;
    }
    }
    // Not reached by the kinds above, whose cases all return. A new kind without a case would fail
    // here with no message.
    return false;
}

bool parse_qualifier(Fault& f, const QString& text, QString* error)
{
    const int eq = text.indexOf(QLatin1Char('='));
    // Without '=' eq is -1, and left(-1) is the whole text, so a bare "block" is still recognised
    // and gets the message about its number.
    const QString name = text.left(eq);
    // -1 when missing or malformed.
    const int n = eq < 0 ? -1 : parse_count(text.mid(eq + 1), 0, 1 << 24).value_or(-1);
    if (name == QLatin1String("block")) {
        if (f.command != boxlink::cmd_write)
            return fail(error, QStringLiteral("@block applies to write only"));
        if (n < 0)
            return fail(error, QStringLiteral("@block wants a block number from 0"));
        // The limit of 1 << 24 above keeps the block's address within 32 bits: 128 × 2^24 is 2^31,
        // and 0x08004000 on top still fits.
        f.block = n;
    } else if (name == QLatin1String("nth")) {
        if (n < 1)
            return fail(error, QStringLiteral("@nth wants a number from 1"));
        f.nth = n;
    } else if (name == QLatin1String("times")) {
        if (n < 1)
            return fail(error, QStringLiteral("@times wants a number from 1"));
        f.times = n;
    } else {
        return fail(error, QStringLiteral("unknown qualifier \"@%1\"").arg(text));
    }
    return true;
}

} // namespace

// nth is looked at first, but parse_fault never lets both be set. With times = 2, hits 1 and 2
// strike and 3 does not; with nth = 2 just hit 2 does.
bool Fault::strikes_on(int hit) const
{
    if (nth > 0)
        return hit == nth;
    if (times > 0)
        return hit <= times;
    return true;
}

// "write:split=3/100ms@nth=2" becomes command write, kind split, value "3/100ms" and qualifier
// "nth=2". The first ':' and the first '=' of the head separate, so a value may hold more of them,
// but not an '@'.
std::optional<Fault> parse_fault(const QString& text, QString* error)
{
    Fault f;
    QStringList pieces = text.trimmed().split(QLatin1Char('@'));
    const QString head = pieces.takeFirst();
    const int colon = head.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        fail(error, QStringLiteral("\"%1\": want COMMAND:KIND").arg(text));
        return std::nullopt;
    }
    const auto code = command_code(head.left(colon));
    if (!code) {
        fail(error, QStringLiteral("unknown command \"%1\"").arg(head.left(colon)));
        return std::nullopt;
    }
    f.command = *code;

    const QString kind = head.mid(colon + 1);
    const int eq = kind.indexOf(QLatin1Char('='));
    const std::optional<QString> value = eq < 0 ? std::nullopt : std::optional(kind.mid(eq + 1));
    if (!parse_kind(f, kind.left(eq), value, error))
        return std::nullopt;
    for (const QString& q : pieces) {
        if (!parse_qualifier(f, q, error))
            return std::nullopt;
    }
    if (f.nth > 0 && f.times > 0) {
        fail(error, QStringLiteral("@nth and @times exclude each other"));
        return std::nullopt;
    }
    return f;
}

std::optional<std::vector<Fault>> parse_faults(const QStringList& texts, QString* error)
{
    std::vector<Fault> faults;
    for (const QString& text : texts) {
        QString why;
        const std::optional<Fault> fault = parse_fault(text, &why);
        if (!fault) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(text, why);
            return std::nullopt;
        }
        faults.push_back(*fault);
    }
    return faults;
}

// The pattern admits no sign, so a duration is never negative. "1.5s" is 1.5 × 1000 = 1500 ms,
// "250" is 250 ms, and "0.4ms" rounds to 0.
std::optional<milliseconds> parse_duration(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+(?:\\.\\d+)?)(ms|s)?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const double number = m.captured(1).toDouble();
    const double ms = m.captured(2) == QLatin1String("s") ? number * 1000.0 : number;
    // One day, 86400000 ms, is the most allowed. Tested before llround, so that a huge number is
    // not converted.
    if (ms > 24.0 * 3600 * 1000)
        return std::nullopt;
    return milliseconds(std::llround(ms));
}

// The two forms cannot be confused, as one is 26 characters long and the other 13. The text is not
// trimmed here, so blanks count as characters.
std::optional<QByteArray> parse_identity(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{26}$"));
    if (hex.match(text).hasMatch())
        return QByteArray::fromHex(text.toLatin1());
    if (text.size() == boxlink::identity_size) {
        for (const QChar c : text) {
            if (c.unicode() > 0xFF)
                return std::nullopt;
        }
        return text.toLatin1();
    }
    return std::nullopt;
}

std::optional<quint8> command_code(const QString& name)
{
    for (const CommandName& c : command_names) {
        if (name == QLatin1String(c.name))
            return c.code;
    }
    return std::nullopt;
}

// A code without a name comes out in hex, padded to two digits, so that the log can show unknown
// commands too.
QString command_name(quint8 code)
{
    for (const CommandName& c : command_names) {
        if (c.code == code)
            return QLatin1String(c.name);
    }
    return QStringLiteral("0x%1").arg(code, 2, 16, QLatin1Char('0'));
}

// The defaults in this text (50ms, 0xFF, status 1) are set in default_split_gap and parse_kind,
// and have to be changed together with them.
QString fault_syntax_help()
{
    return QStringLiteral(
        "Fault rules (--fault, repeatable): COMMAND:KIND[=VALUE][@QUALIFIER]...\n"
        "  COMMAND  test, info, erase, write, check, ok, boot (the boot-entry frame)\n"
        "  KIND\n"
        "    silent          no reply; the frame has no effect (a write is not programmed)\n"
        "    late=T          the reply goes out T later than usual\n"
        "    split=K[/T]     the reply goes out in two pieces: the first K line bytes,\n"
        "                    the rest T later (default 50ms)\n"
        "    corrupt=B[/M]   flip the bits M (default 0xFF) of reply byte B (0 = start\n"
        "                    byte, counted before stuffing), so the checksum fails\n"
        "    refuse[=S]      answer with status S (default 1) and leave the flash alone;\n"
        "                    erase, write and check only\n"
        "    identity=ID     info only: claim these 13 identity bytes instead\n"
        "    vanish          send the reply, then close the line\n"
        "    reply=HEX       send these line bytes as they stand instead of the reply;\n"
        "                    the frame takes effect as usual\n"
        "  QUALIFIER (default: every frame of COMMAND)\n"
        "    @block=J        write only: the write of block J, address 0x08004000 + 128*J\n"
        "    @nth=N          only the N-th matching frame, counted from 1\n"
        "    @times=N        only the first N matching frames\n"
        "  T is a duration: 300ms, 1.5s, 2s, or a plain number of milliseconds.\n"
        "  ID is 26 hex digits or 13 characters (use hex if it contains '@').\n"
        "  Examples: write:silent@block=5  erase:late=300ms  check:refuse\n"
        "            info:corrupt=4@times=1  test:split=3/100ms  ok:vanish\n");
}

} // namespace boxsim
