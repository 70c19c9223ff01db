#pragma once

#include "firmwareimage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QTextStream;

// A firmware image read from a file and prepared exactly as the update
// worker prepares it, with the facts a release engineer checks and, for an
// image the box could never take, the reason in words.
struct ImageFacts
{
    static const QString built_in_path; // in the resource bundle

    // Far above any box's application flash (the largest the family has is a
    // few hundred KiB), so no real image reaches it; a wrong file of that size
    // is refused before it costs memory worth noticing.
    static constexpr qint64 max_file_mib = 16;
    static constexpr qint64 max_file_size = max_file_mib * 1024 * 1024; // bytes

    QString path;
    QString error;          // empty when the image is usable
    QByteArray bytes;       // the file as read, the bytes handed to the worker
    qint64 length = 0;      // n, as stored
    quint32 info_address = 0;
    firmware::PreparedImage prepared;
    quint32 checksum = 0;   // of the prepared image

    bool usable() const { return error.isEmpty(); }
    bool built_in() const { return path == built_in_path; }
    int blocks() const;     // k = L / 128

    // Reads the whole file (a resource path works too) and prepares it. Only a
    // regular file up to max_file_size is read: a FIFO would block the read
    // and a device such as /dev/zero would never end it.
    static ImageFacts read(const QString& path);
};

// The facts of a usable image as --inspect prints them: aligned text lines
// for people, or one JSON object for scripts.
namespace imagereport {

QStringList text_lines(const ImageFacts& facts);
QJsonObject json(const ImageFacts& facts);

// Identity bytes in hex ("54 4F ...") and as text, '.' for what does not print.
QString identity_hex(const QByteArray& identity);
QString identity_text(const QByteArray& identity);

// --inspect: reads the image at `path` and prints its facts on `out`, as
// text or JSON, or why it is unusable on `err`. Returns the exit code.
int inspect(const QString& path, bool json, QTextStream& out, QTextStream& err);

} // namespace imagereport
