/*
 * Turns a seed into one complete fault schedule and prints a schedule as readable text. draw()
 * makes one Dice and passes it through stored_image() and fault_text(), so the image, the rules
 * and the later settings come from a single stream of numbers. The image has to come first,
 * because its identity and block count bound the rules. Adding, dropping or moving a draw shifts
 * the ones after it, and seeds noted earlier then stand for other schedules.
 */
#include "faultschedule.h"

#include "boxlink.h"
#include "fault.h"
#include "firmwareimage.h"
#include "testimage.h"

#include <algorithm>
#include <random>

namespace {

using std::chrono::milliseconds;

// Slots are four bytes and count from 0: slot 13 is bytes 52 to 55, so 56 is the smallest size
// that holds it.
constexpr int min_image_bytes = 56;    // the vector table up to slot 13
constexpr int max_image_bytes = 1100;  // up to 9 blocks: quick runs, several blocks
constexpr int identity_bytes = 13;

// splitmix64: spreads neighbouring seeds over the generator's whole state.
quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The C++ standard fixes the output of mt19937_64 but not the algorithm of the distributions, so a
// seed repeats its schedule with the same standard library and may differ under another.
class Dice
{
public:
    explicit Dice(quint64 seed) : engine(mix(seed)) {}
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine); }
    bool chance(double p) { return std::bernoulli_distribution(p)(engine); }
    // between() includes both ends, hence N - 1. An entry listed twice is drawn twice as often,
    // which the tables below use as weights.
    template <typename T, std::size_t N>
    T pick(const T (&items)[N]) { return items[std::size_t(between(0, int(N) - 1))]; }
    QByteArray bytes(int n)
    {
        QByteArray out(n, '\0');
        for (char& c : out)
            c = char(between(0, 255));
        return out;
    }

private:
    std::mt19937_64 engine;
};

// Delays around the read time-outs (0.07 s, 0.1 s) and the erase polling (0.5 s steps).
constexpr int reply_delays_ms[] = {5, 40, 69, 71, 100, 150, 300, 1200, 3000};
constexpr int real_delays_ms[] = {5, 40, 100, 150, 300};
constexpr int erase_times_ms[] = {0, 0, 0, 300, 1750, 4900, 5800, 6500};
constexpr int real_erase_times_ms[] = {0, 0, 300, 1750};
constexpr int split_gaps_ms[] = {1, 30, 69, 100, 300};

QByteArray stored_image(Dice& dice, int* info_offset)
{
    const int n = dice.between(min_image_bytes, max_image_bytes);
    QByteArray image = dice.bytes(n);
    // Mostly past the vector table, now and then overlapping it (slot 13 included).
    const int last = n - firmware::info_block_size;
    // A 56-byte image leaves last below 56, so its offset comes from 0 to last. between() needs
    // low <= high, so the info block must fit in the smallest image.
    const int offset = last >= min_image_bytes && dice.chance(0.8) ? dice.between(min_image_bytes, last)
                                                                   : dice.between(0, last);
    image = testimage::with_info_address(image, boxlink::app_address + quint32(offset));
    *info_offset = offset;
    return image;
}

// Builds one rule as command:kind, an optional =value and an optional @when, for example
// write:late=71ms@block=2. blocks must be at least 1, or the @block and @nth ranges of a write
// rule turn empty.
QString fault_text(Dice& dice, const QString& command, const QByteArray& identity, int blocks, bool virtual_time)
{
    const bool status_command = command == "erase" || command == "write" || command == "check";
    QStringList kinds = {"silent", "late", "split", "corrupt", "vanish"};
    if (status_command)
        kinds << "refuse" << "refuse";
    if (command == "info")
        kinds << "identity" << "identity";
    const QString kind = kinds.at(dice.between(0, kinds.size() - 1));

    const int delay = virtual_time ? dice.pick(reply_delays_ms) : dice.pick(real_delays_ms);
    QString text = command + ':' + kind;
    if (kind == "late") {
        text += QStringLiteral("=%1ms").arg(delay);
    } else if (kind == "split") {
        text += QStringLiteral("=%1/%2ms").arg(dice.between(1, 20)).arg(dice.pick(split_gaps_ms));
    } else if (kind == "corrupt") {
        text += QStringLiteral("=%1/0x%2").arg(dice.between(0, 19)).arg(dice.between(1, 255), 2, 16, QChar('0'));
    } else if (kind == "refuse") {
        text += QStringLiteral("=%1").arg(dice.between(1, 255));
    } else if (kind == "identity") {
        QByteArray claim = identity;
        if (dice.chance(0.5)) {
            claim = dice.bytes(identity_bytes);
        } else {
            const int at = dice.between(0, identity_bytes - 1);
            claim[at] = char(claim[at] ^ char(1 << dice.between(0, 7)));
        }
        // A random claim can equal the real identity by chance; flipping the top bit of byte 0
        // makes sure that the claim is a wrong one.
        if (claim == identity)
            claim[0] = char(claim[0] ^ 0x80);
        text += '=' + QString::fromLatin1(claim.toHex());
    }

    // When it strikes: every frame, the n-th, the first few, or one block.
    const int when = dice.between(0, 9);
    // Of the ten values, a write rule takes 0-3 for @block, 4-6 for @nth and 7-8 for @times; other
    // commands take 0-6 for @nth. A 9 adds no suffix.
    if (command == "write" && when <= 3)
        text += QStringLiteral("@block=%1").arg(dice.between(0, blocks - 1));
    else if (when <= 6)
        text += QStringLiteral("@nth=%1").arg(dice.between(1, command == "write" ? 2 * blocks : 3));
    else if (when <= 8)
        text += QStringLiteral("@times=%1").arg(dice.between(1, 3));
    return text;
}

} // namespace

// The image is drawn before virtual_time has any effect, so a seed gives the same image on both
// kinds of line, while the rules may differ.
FaultSchedule FaultSchedule::draw(quint64 seed, bool virtual_time)
{
    Dice dice(seed);
    FaultSchedule s;
    s.seed = seed;
    s.image = stored_image(dice, &s.info_offset);
    if (dice.chance(0.02)) // now and then an image the box could never take
        s.image = testimage::with_info_address(s.image, 0x08000000);
    const firmware::PreparedImage prepared = firmware::prepare_image(s.image);
    // The fallback identity has the full 13 bytes because fault_text() indexes that many when it
    // flips a bit.
    s.config.identity = prepared.usable ? prepared.identity : QByteArray(identity_bytes, 'X');

    static const char* const commands[] = {"test", "boot", "info", "erase", "write", "write", "write", "check", "ok"};
    const int rule_count = dice.chance(0.2) ? 0 : dice.between(1, 4);
    for (int i = 0; i < rule_count; ++i) {
        const QString text = fault_text(dice, QString::fromLatin1(dice.pick(commands)),
                                        s.config.identity, std::max(1, s.blocks()), virtual_time);
        s.rules << text;
    }
    QString error;
    const auto faults = boxsim::parse_faults(s.rules, &error);
    // A refused rule means that fault_text() and the parser disagree on the syntax, so the process
    // ends instead of running a schedule that lacks a fault.
    if (!faults)
        qFatal("fault schedule %llu: rule %s", seed, qPrintable(error));
    s.config.faults = *faults;
    s.config.erase_time = milliseconds(virtual_time ? dice.pick(erase_times_ms) : dice.pick(real_erase_times_ms));
    if (dice.chance(0.08))
        s.config.vanish_after_blocks = dice.between(1, std::max(1, s.blocks()));

    if (virtual_time) {
        if (dice.chance(0.25)) {
            static const Stranger kinds[] = {Stranger::Silent, Stranger::Held, Stranger::Garbage, Stranger::Flood};
            const int count = dice.between(1, 2);
            for (int i = 0; i < count; ++i)
                s.strangers.push_back(dice.pick(kinds));
        }
        s.box_present = !dice.chance(0.03);
        // Upper bound for the numbers drawn below, both ends included: three blocks give 0 to 14.
        // Failing reads may repeat a number.
        const int exchanges = 8 + 2 * s.blocks();
        if (dice.chance(0.15))
            s.failing_writes.push_back(dice.between(0, exchanges));
        if (dice.chance(0.15)) {
            const int count = dice.between(1, 3);
            for (int i = 0; i < count; ++i)
                s.failing_reads.push_back(dice.between(0, exchanges));
        }
    }
    return s;
}

// Prepares the image anew on each call and gives 0 for an unusable one, which is why draw() wraps
// it in std::max(1, ...) where a range starts at 1.
int FaultSchedule::blocks() const
{
    const firmware::PreparedImage prepared = firmware::prepare_image(image);
    return prepared.usable ? prepared.data.size() / boxlink::block_size : 0;
}

QString FaultSchedule::describe() const
{
    QStringList lines;
    const firmware::PreparedImage prepared = firmware::prepare_image(image);
    lines << QStringLiteral("image: %1 bytes, info block at offset %2, %3")
                 .arg(image.size()).arg(info_offset)
                 .arg(prepared.usable ? QStringLiteral("%1 block(s), identity %2")
                                            .arg(blocks()).arg(QString::fromLatin1(prepared.identity.toHex(' ')))
                                      : QStringLiteral("unusable"));
    QStringList options;
    if (!box_present)
        options << QStringLiteral("(no box on the line)");
    options << QStringLiteral("--identity %1").arg(QString::fromLatin1(config.identity.toHex()));
    if (config.erase_time.count() > 0)
        options << QStringLiteral("--erase-time %1ms").arg(config.erase_time.count());
    if (config.vanish_after_blocks > 0)
        options << QStringLiteral("--vanish-after-block %1").arg(config.vanish_after_blocks);
    for (const QString& rule : rules)
        options << QStringLiteral("--fault %1").arg(rule);
    lines << QStringLiteral("box: %1").arg(options.isEmpty() ? QStringLiteral("(well behaved)") : options.join(' '));
    if (!strangers.empty()) {
        // Indexed by the value of Stranger, so the order must follow the enum.
        static const char* const names[] = {"silent", "held by another program", "garbage answer", "flood"};
        QStringList before;
        for (Stranger s : strangers)
            before << QString::fromLatin1(names[int(s)]);
        lines << QStringLiteral("ports before the box: %1").arg(before.join(", "));
    }
    QStringList failures;
    for (int w : failing_writes)
        failures << QStringLiteral("write #%1").arg(w);
    for (int r : failing_reads)
        failures << QStringLiteral("read #%1").arg(r);
    if (!failures.isEmpty())
        lines << QStringLiteral("port failures on the box's port: %1").arg(failures.join(", "));
    return lines.join('\n');
}
