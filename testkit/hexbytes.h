#pragma once

#include <QByteArray>

// Bytes as the tests write them: hex digits, blanks allowed, hex("a5 21 03").
inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}
