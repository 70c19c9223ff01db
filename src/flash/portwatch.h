#pragma once

#include "usbmatch.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <chrono>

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
