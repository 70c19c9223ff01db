/*
 * Builds the port list from two Windows sources and merges them by COM name, ignoring case.
 * Registry names come first, each filled in from its SetupAPI device where one matches; devices
 * the registry did not name follow. A source that cannot be opened gives an empty list, so the
 * other still counts. The trial open is separate from the listing: it asks an opened handle for
 * its line settings, or sorts the Windows error into a Problem.
 */
#include "serialports.h"

#include "comport_win.h"

#include <QRegularExpression>

#include <windows.h>
#include <setupapi.h>
#include <devguid.h>

#include <algorithm>
#include <iterator>

namespace serialports {
namespace {

// COM names as the serial drivers published them, in the registry's order.
QStringList serialcomm_names()
{
    QStringList names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t value[256];
        DWORD value_size = DWORD(std::size(value));
        wchar_t data[256];
        // In bytes, while value_size is in characters. The call overwrites both with the lengths
        // it found, so they are set anew for each value.
        DWORD data_size = sizeof data;
        DWORD type = 0;
        const LONG status = RegEnumValueW(key, i, value, &value_size, nullptr, &type,
                                          reinterpret_cast<BYTE*>(data), &data_size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        // The stored size may count the terminator: "COM5" with it is 10 bytes, so 5 characters,
        // and removing the null leaves 4.
        names.append(QString::fromWCharArray(data, int(data_size / sizeof(wchar_t))).remove(QChar(0)));
    }
    RegCloseKey(key);
    return names;
}

QString device_property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property)
{
    wchar_t text[512];
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr)
        || type != REG_SZ)
        return QString();
    // The call was offered one character less than the buffer holds, so this slot is free to end a
    // text that fills the rest.
    text[std::size(text) - 1] = 0;
    return QString::fromWCharArray(text);
}

QString port_name_of(HDEVINFO set, SP_DEVINFO_DATA* device)
{
    const HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    // This call reports failure with INVALID_HANDLE_VALUE, not with a null key.
    if (key == INVALID_HANDLE_VALUE)
        return QString();
    // Zeroed, and its last character is withheld from the query, because a registry string may be
    // stored without a terminator.
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool got = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size)
            == ERROR_SUCCESS
        && type == REG_SZ;
    RegCloseKey(key);
    return got ? QString::fromWCharArray(name) : QString();
}

// The USB identity in a device instance id, "USB\VID_0483&PID_5740\SERIAL":
// the ids, and the serial number where the last part is the device's own
// (Windows makes one up, with '&' in it, for a device that has none).
void read_instance_id(const QString& id, Port* port)
{
    static const QRegularExpression ids(QStringLiteral("VID_([0-9A-Fa-f]{4})&PID_([0-9A-Fa-f]{4})"));
    const QRegularExpressionMatch m = ids.match(id);
    if (!m.hasMatch())
        return;
    // Four hex digits always fit 16 bits: "0483" becomes 1155.
    port->vendor = quint16(m.captured(1).toUShort(nullptr, 16));
    port->product = quint16(m.captured(2).toUShort(nullptr, 16));
    const QStringList parts = id.split(QLatin1Char('\\'));
    // The ids are already set here, so an instance id that fails this test loses only its serial
    // number.
    if (parts.size() == 3 && parts.at(0).compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0
        && !parts.at(2).contains(QLatin1Char('&')))
        port->serial = parts.at(2);
}

// The ports class's present devices, each with its COM name.
QList<Port> setupapi_ports()
{
    QList<Port> ports;
    const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
    SP_DEVINFO_DATA device{};
    // SetupAPI rejects the structure unless its size is filled in before the first call.
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        Port port;
        port.name = port_name_of(set, &device);
        // An empty name fails this test as well, so a device without a readable PortName is
        // dropped.
        if (!port.name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
            continue; // a printer port (LPT) of the same class
        port.description = device_property(set, &device, SPDRP_DEVICEDESC);
        port.manufacturer = device_property(set, &device, SPDRP_MFG);
        wchar_t id[512] = {};
        // When this fails the port is still listed, only without its USB identity.
        if (SetupDiGetDeviceInstanceIdW(set, &device, id, DWORD(std::size(id) - 1), nullptr))
            read_instance_id(QString::fromWCharArray(id), &port);
        ports.append(port);
    }
    // Frees the set that `device` refers to, so it comes after the last query; the ports hold
    // their own copies of the strings.
    SetupDiDestroyDeviceInfoList(set);
    return ports;
}

} // namespace

QList<Port> listed()
{
    // The registry lists every COM port a driver made; SetupAPI knows which
    // device each belongs to. A port only one of them knows is listed too.
    const QList<Port> devices = setupapi_ports();
    QList<Port> ports;
    for (const QString& name : serialcomm_names()) {
        Port port{name, QString(), QString(), QString(), std::nullopt, std::nullopt};
        for (const Port& device : devices) {
            // The whole record is replaced, including the spelling of the name; if several devices
            // share a name, the last one wins.
            if (device.name.compare(name, Qt::CaseInsensitive) == 0)
                port = device;
        }
        ports.append(port);
    }
    for (const Port& device : devices) {
        // Searches the growing result, not just the registry's names, so two devices with the same
        // unlisted name add one entry.
        const bool known = std::any_of(ports.cbegin(), ports.cend(), [&](const Port& port) {
            return port.name.compare(device.name, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            ports.append(device);
    }
    return ports;
}

OpenResult try_open(const QString& name)
{
    const HANDLE handle = open_com_port(name);
    if (handle != INVALID_HANDLE_VALUE) {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // Opening alone proves little, since a device of another kind can open too; only a
        // communications device answers this call.
        const bool serial = GetCommState(handle, &dcb);
        CloseHandle(handle);
        return {serial ? Problem::None : Problem::NotSerial, QString()};
    }
    // Read before any other system call can overwrite it.
    const DWORD error = GetLastError();
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return {Problem::Missing, QString()};
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return {Problem::Denied, QString()};
    default:
        break;
    }
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // `text` stays null when Windows has no message for the code, and the number is given instead,
    // as in "error 31"; trimming drops the line break that system messages end with.
    const QString words = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return {Problem::Other, words};
}

} // namespace serialports
