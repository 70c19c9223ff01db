#pragma once

#include <QString>

#include <windows.h>

#include <string>

// Opens a COM port ("COM5") for synchronous I/O, this program's alone while
// it is open; INVALID_HANDLE_VALUE (GetLastError() says why) when it cannot.
// "\\.\COM10": the device namespace reaches every COM port, those above COM9 too.
inline HANDLE open_com_port(const QString& name)
{
    const QString prefix = QStringLiteral("\\\\.\\");
    const std::wstring path = (name.startsWith(prefix) ? name : prefix + name).toStdWString();
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}
