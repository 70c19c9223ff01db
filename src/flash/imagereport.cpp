/*
 * Formats the facts of an image that has already been read, as aligned lines or as a JSON object.
 * Both forms draw on the same ImageFacts and share identity_text(); neither tests usable(), so
 * that is left to the caller.
 */
#include "imagereport.h"

#include "imagefacts.h"
#include "linkframe.h"

namespace imagereport {

namespace {

// Must stay above the longest label, "prepared length" with 15 characters, or the label would run
// into its value.
constexpr int label_width = 17;
constexpr char first_printable = 0x20;
constexpr char last_printable = 0x7E;

QString line(const char* label, const QString& value)
{
    return QStringLiteral("%1%2").arg(QLatin1String(label), -label_width).arg(value);
}

QString image_name(const ImageFacts& f)
{
    return f.built_in() ? f.path + QStringLiteral(" (built in)") : f.path;
}

} // namespace

QString identity_hex(const QByteArray& identity)
{
    return QString::fromLatin1(identity.toHex(' ').toUpper());
}

QString identity_text(const QByteArray& identity)
{
    QString text;
    // The range runs from space to tilde, both included; control bytes, DEL and bytes from 0x80 up
    // become dots.
    for (const char c : identity)
        text += (c >= first_printable && c <= last_printable) ? QLatin1Char(c) : QLatin1Char('.');
    return text;
}

QStringList text_lines(const ImageFacts& f)
{
    // The order here is the order of printing. The identity's two parts go in through a single
    // arg() call, so a "%2" among the identity's characters is not taken for a place marker.
    return {
        line("image", image_name(f)),
        line("length", QStringLiteral("%1 bytes").arg(f.length)),
        line("info block", QStringLiteral("%1 at offset %2").arg(firmware::hex_u32(f.info_address))
                               .arg(f.prepared.info_offset)),
        line("identity", QStringLiteral("%1  \"%2\"").arg(identity_hex(f.prepared.identity),
                                                           identity_text(f.prepared.identity))),
        line("prepared length", QStringLiteral("%1 bytes").arg(f.prepared.data.size())),
        line("blocks", QStringLiteral("%1 of %2 bytes").arg(f.blocks()).arg(boxlink::block_size)),
        line("checksum", firmware::hex_u32(f.checksum)),
    };
}

QJsonObject json(const ImageFacts& f)
{
    return {
        {QStringLiteral("image"), f.path},
        {QStringLiteral("built_in"), f.built_in()},
        {QStringLiteral("length"), f.length},
        {QStringLiteral("info_address"), firmware::hex_u32(f.info_address)},
        {QStringLiteral("info_offset"), f.prepared.info_offset},
        {QStringLiteral("identity_hex"), QString::fromLatin1(f.prepared.identity.toHex().toUpper())},
        {QStringLiteral("identity"), identity_text(f.prepared.identity)},
        {QStringLiteral("prepared_length"), f.prepared.data.size()},
        {QStringLiteral("blocks"), f.blocks()},
        {QStringLiteral("checksum"), firmware::hex_u32(f.checksum)},
    };
}

} // namespace imagereport
