#pragma once

// The serial ports kest-flash works with: which the system offers (--list),
// which --match lets through, why a named one cannot be had, its USB serial
// number, and watching for ports that appear (--watch).
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>

class QSerialPortInfo;
class QTextStream;

// A --match rule: a port's USB vendor and product, and optionally its serial
// number, as "VID:PID[:SERIAL]" with the ids in hex ("0483:5740").
struct UsbMatch
{
    quint16 vendor = 0;
    quint16 product = 0;
    QString serial; // empty: any

    static std::optional<UsbMatch> parse(const QString& text);
    bool matches(const QSerialPortInfo& port) const;
};

// Device names of the system's ports that match one of the rules (all of
// them when there is none).
QStringList matching_ports(const QList<UsbMatch>& rules);

// --list: the serial ports the system offers, one a line on `out` (device,
// description, maker, USB VID:PID, USB serial number, /dev/serial/by-id name;
// tab-separated, "-" where unknown), with hints on `err` for ports this user
// may not open. Returns the exit code.
int list_ports(QTextStream& out, QTextStream& err);

// Why a named port could not be had, for a run that found no box there:
// "no such device", "permission denied" (with the dialout hint on Linux) or
// "busy" (held by another program). Empty when the port opens, so the
// device is there but no box answered on it. Opens and closes the port at
// once; call it only when no worker holds it.
QString port_problem(const QString& name);

// The USB serial number of the port behind a device name (a link is
// followed), or an empty text when the system does not know one.
QString usb_serial(const QString& port);

// Watches for ports appearing: the system's ports (those --match lets
// through), or named devices, present while their file exists (a
// /dev/serial/by-id link, or a link to an emulated box). A port is announced
// once it has stayed present for the settle time, and again only after it
// went away and came back.
class PortWatch : public QObject
{
    Q_OBJECT

public:
    // A fresh port may be probed by a modem manager for a moment, and a USB
    // device may show its port before it is ready: one second lets both pass
    // without making an operator wait noticeably.
    static constexpr std::chrono::milliseconds settle_time{1000};
    static constexpr std::chrono::milliseconds poll_interval{500};

    PortWatch(QStringList devices, QList<UsbMatch> rules, QObject* parent = nullptr);

    void start(); // ports present now count as appearing
    void stop();

signals:
    void appeared(const QString& port);

private:
    void poll();
    QStringList present() const;

    QStringList devices;
    QList<UsbMatch> rules;
    QTimer timer;
    QElapsedTimer clock;
    QHash<QString, qint64> settling; // port → when it was first seen
    QSet<QString> announced;
};
