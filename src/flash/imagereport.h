#pragma once

#include <QJsonObject>
#include <QStringList>

struct ImageFacts;

// The facts of a usable image as --inspect prints them: aligned text lines
// for people, or one JSON object for scripts.
namespace imagereport {

QStringList text_lines(const ImageFacts& facts);
QJsonObject json(const ImageFacts& facts);

// Identity bytes in hex ("54 4F ...") and as text, '.' for what does not print.
QString identity_hex(const QByteArray& identity);
QString identity_text(const QByteArray& identity);

} // namespace imagereport
