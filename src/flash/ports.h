#pragma once

// The serial ports kest-flash works with: which the system offers (--list),
// which --match lets through, why a named one cannot be had, its USB serial
// number, and watching for ports that appear (--watch).
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <memory>
#include <optional>

class PortNotices;
namespace serialports {
struct Port;
}
class QTextStream;
class WatchClock;

// A --match rule: a port's USB vendor and product, and optionally its serial
// number, as "VID:PID[:SERIAL]" with the ids in hex ("0483:5740").
struct UsbMatch
{
    quint16 vendor = 0;
    quint16 product = 0;
    QString serial; // empty: any

    static std::optional<UsbMatch> parse(const QString& text);
    bool matches(const serialports::Port& port) const;
    QString text() const; // as --match takes it
};

// --list: the serial ports the system offers, one a line on `out` (device,
// description, maker, USB VID:PID, USB serial number, /dev/serial/by-id name;
// tab-separated, "-" where unknown), with hints on `err` for ports this user
// may not open. Returns the exit code.
int list_ports(QTextStream& out, QTextStream& err);

// The device the serial library opens for a port name: on Unix a name
// without a leading "/", "./" or "../" is taken under /dev ("ttyACM0" is
// /dev/ttyACM0), as QSerialPort takes it; elsewhere the name as given.
QString port_location(const QString& name);
// The device file behind a port name, links resolved: two names for one box
// give the same. A name with nothing behind it gives its absolute path.
QString port_device(const QString& name);

// Why a named port could not be had, for a run that found no box there:
// "no such device", "permission denied" (with the dialout hint on Linux) or
// "busy" (held by another program), or "not a serial device" (a regular file,
// a directory, a device that is no terminal). Empty when the port opens, so the
// device is there but no box answered on it. Opens and closes the port at
// once; call it only when no worker holds it.
QString port_problem(const QString& name);

// A port present now, by the name kest-flash uses for it.
struct PresentPort
{
    QString name;
    QString serial;   // its USB serial number; empty when the system knows none
    QString location; // where on the USB it is plugged in (usb_location()); empty when unknown
};

// What a watch was asked to look for, and what it finds now: a named port
// finds itself while it is present, a --match rule the ports it lets through.
struct WantedPort
{
    QString what;       // the name, or the rule as --match takes it
    bool rule = false;
    QStringList found;  // the present ports it finds
};

// Which ports are present, their USB serial numbers and locations: all
// kest-flash asks of the system about ports while it updates. Production asks
// the system (SystemPorts); a test gives its own list.
class PortList
{
public:
    struct Census
    {
        QVector<PresentPort> ports;
        QVector<WantedPort> wanted; // none for the system's whole list
    };

    virtual ~PortList() = default;
    virtual QVector<PresentPort> present() const = 0;
    // The present ports, and what each name or rule asked for finds.
    virtual Census census() const { return Census{present(), {}}; }
    // What the list is made of, in words: "/dev/ttyACM0, /dev/ttyACM1",
    // "ports that match 0483:5740", "the system's serial ports".
    virtual QString watched() const { return QStringLiteral("the serial ports"); }
    // Notices of changes to what the list finds, whose own checks go by
    // `clock`, or none (`why` says why): a watch then looks at it on a timer.
    virtual std::unique_ptr<PortNotices> notices(const std::shared_ptr<WatchClock>& clock, QString* why) const;

    // `port` as it is present now, else nothing.
    std::optional<PresentPort> find(const QString& port) const;
    // The serial number of `port` when present, else nothing.
    std::optional<QString> serial_of(const QString& port) const;
};

// The system's ports: the named devices, each present while the system has
// it or its file exists (a /dev/serial/by-id link, or a link to an emulated
// box; the serial number is the linked device's, looked up for it alone);
// without names, the ports the system lists that the rules let through.
class SystemPorts : public PortList
{
public:
    SystemPorts(QStringList devices, QList<UsbMatch> rules);
    QVector<PresentPort> present() const override;
    Census census() const override;
    QString watched() const override;
    std::unique_ptr<PortNotices> notices(const std::shared_ptr<WatchClock>& clock, QString* why) const override;

private:
    QStringList devices;
    QList<UsbMatch> rules;
};

// Watches a port list for ports appearing and going. A port is announced
// once it has stayed present for the settle time, and again only after it
// went away and came back. It reads the list when the list's notices say
// something changed, and as a port's settle time ends; a name they say went
// is gone then, even if back by that read. Where the list has no notices, or
// while they stop, it looks every poll interval, and says so once as it
// begins to and once as the notices come again.
// It says what it watches as it starts, and of a named port or a rule that
// finds nothing, that it does not, and again once it does.
class PortWatch : public QObject
{
    Q_OBJECT

public:
    // A fresh port may be probed by a modem manager for a moment, and a USB
    // device may show its port before it is ready: one second lets both pass
    // without making an operator wait noticeably.
    static constexpr std::chrono::milliseconds settle_time{1000};
    static constexpr std::chrono::milliseconds poll_interval{500};
    // Notices come in bursts (a USB device brings several, a hub many more):
    // those this close together are read as one.
    static constexpr std::chrono::milliseconds notice_gather{20};
    // With notices the list is still read this seldom: a change whose notice
    // never came (a udev daemon stopped without a word, a link whose target
    // went while the link stayed) is seen within it. One read costs tens of
    // ms with a long system list; once a minute keeps an idle station under
    // 0.05 % of a core.
    static constexpr std::chrono::milliseconds safety_interval{60000};

    // `clock`: the time the watch goes by; the system's when none.
    explicit PortWatch(std::shared_ptr<const PortList> ports, std::shared_ptr<WatchClock> clock = nullptr,
                       QObject* parent = nullptr);
    ~PortWatch() override;

    void start(); // ports present now count as appearing
    void stop();
    // The box on `port` is known to have gone, whether or not a poll saw the
    // port away: its next presence is announced as a new appearance.
    void forget(const QString& port);

    const std::shared_ptr<WatchClock>& time() const { return clock; }

signals:
    // `settled_ms`: how long ago it was first seen present.
    void appeared(const PresentPort& port, qint64 settled_ms);
    void gone(const QString& port); // an announced port is no longer present
    // What the watch watches and what it finds, in words, for the operator.
    void said(const QString& text);

private:
    void read();
    // Reads the list every `interval` until the round changes: polls, or
    // the safety read beside the notices.
    void read_every(std::chrono::milliseconds interval);
    void noticed();
    void went(const QString& port);
    void notices_failed(const QString& why);
    void start_polling(const QString& why);
    void stop_polling(const QString& how);
    // Reads the list now and from then on on notices or by polls; whatever
    // an earlier way had scheduled is not done.
    void begin(bool poll);
    void read_after(std::chrono::milliseconds delay);
    void tell(const PortList::Census& now);

    std::shared_ptr<const PortList> ports;
    std::shared_ptr<WatchClock> clock;
    std::unique_ptr<PortNotices> notices; // none: it polls
    bool running = false;
    bool polling = false;
    bool gathering = false; // a read after a notice is due
    int round = 0; // a read scheduled in an earlier round (before a stop or a change of way) does nothing
    QSet<qint64> due; // when reads are scheduled for ports whose settle time ends
    bool told = false; // what it watches has been said
    QHash<QString, qint64> settling; // port → when it was first seen
    QSet<QString> announced;
    QHash<QString, bool> finding; // name or rule → whether it has found a port, once said or seen
};
