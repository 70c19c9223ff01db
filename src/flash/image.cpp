#include "image.h"

#include "boxlink.h"
#include "flashexit.h"
#include "updateplan.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextStream>

// Filled by a call during static initialisation, so static objects in other source files must not
// count on it being set already.
const QString ImageFacts::built_in_path = updateplan::built_in_image_path();

namespace {

enum class TextKind { none, text, intel_hex };

// A raw image holds its vector table and the info block's address, both with
// zero bytes; a file of printable characters (UTF-8) and line ends is text,
// and one whose every line is an Intel HEX record (":" and hex digits) is that.
TextKind text_kind(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return TextKind::none;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        const bool line_space = c == '\t' || c == '\n' || c == '\r' || c == '\f';
        if ((u < 0x20 && !line_space) || u == 0x7F)
            return TextKind::none;
    }
    // Bytes above 0x7F are text only as UTF-8: what is not comes back changed.
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        return TextKind::none;
    static const QRegularExpression record(QStringLiteral("^:[0-9A-Fa-f]+$"));
    bool records = false;
    for (const QByteArray& line : bytes.split('\n')) {
        const QString trimmed = QString::fromLatin1(line).trimmed();
        if (trimmed.isEmpty())
            continue;
        if (!record.match(trimmed).hasMatch())
            return TextKind::text;
        records = true;
    }
    return records ? TextKind::intel_hex : TextKind::text;
}

} // namespace

int ImageFacts::blocks() const
{
    // Whole blocks only, as the division drops a remainder: with 128-byte blocks, 1280 prepared
    // bytes give 10.
    return int(prepared.data.size() / boxlink::block_size);
}

ImageFacts ImageFacts::read(const QString& path)
{
    ImageFacts f;
    f.path = path;
    const QFileInfo info(path);
    if (info.isDir()) {
        f.error = QStringLiteral("cannot read image %1: it is a directory").arg(path);
        return f;
    }
    if (info.exists() && !info.isFile()) {
        f.error = QStringLiteral("cannot read image %1: not a regular file").arg(path);
        return f;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        f.error = QStringLiteral("cannot read image %1: %2").arg(path, file.errorString());
        return f;
    }
    // One byte past the cap tells a file that grew after the check above.
    f.bytes = file.read(max_file_size + 1);
    if (f.bytes.size() > max_file_size) {
        f.error = QStringLiteral("cannot read image %1: larger than %2 MiB, no box takes an image "
                                 "that size").arg(path).arg(max_file_mib);
        f.bytes.clear();
        return f;
    }
    const QByteArray& image = f.bytes;
    f.length = image.size();
    f.prepared = firmware::prepare_image(image);
    if (f.length >= firmware::min_image_size)
        f.info_address = boxlink::read_u32(image, firmware::info_address_at);
    if (f.prepared.usable) {
        f.checksum = firmware::image_checksum(f.prepared.data);
        return f;
    }

    const TextKind text = text_kind(image);
    if (text == TextKind::intel_hex)
        f.error = QStringLiteral("image %1 is an Intel HEX file, not a raw image (objcopy -I ihex "
                                 "-O binary makes the raw image from it)").arg(path);
    else if (text == TextKind::text)
        f.error = QStringLiteral("image %1 is a text file, not a raw image").arg(path);
    else
        f.error = QStringLiteral("image %1 is unusable: ").arg(path) + firmware::image_problem(image);
    return f;
}

namespace imagereport {

namespace {

constexpr int label_width = 17;
constexpr char first_printable = 0x20;
constexpr char last_printable = 0x7E;

QString line(const char* label, const QString& value)
{
    // The negative width pads on the right: "image" gets 12 spaces, and the longest label,
    // "prepared length", still gets 2. The value goes in last, so a "%1" inside a path is left
    // alone.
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
    // Gives one character per byte, so 54 4F 00 becomes "TO.". Bytes from 0x80 up turn into dots
    // whether char is signed or not, since one of the two bounds fails either way.
    for (const char c : identity)
        text += (c >= first_printable && c <= last_printable) ? QLatin1Char(c) : QLatin1Char('.');
    return text;
}

QStringList text_lines(const ImageFacts& f)
{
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
    // Sizes and offsets are numbers, while the address and checksum are hex strings. identity_hex
    // has no spaces here, unlike the text report.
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

int inspect(const QString& path, bool as_json, QTextStream& out, QTextStream& err)
{
    const ImageFacts facts = ImageFacts::read(path);
    if (!facts.usable()) {
        err << "kest-flash: " << facts.error << Qt::endl;
        return flashexit::usage;
    }
    if (as_json) {
        out << QJsonDocument(json(facts)).toJson(QJsonDocument::Compact) << Qt::endl;
    } else {
        for (const QString& line : text_lines(facts))
            out << line << '\n';
        out << Qt::flush;
    }
    return flashexit::ok;
}

} // namespace imagereport
