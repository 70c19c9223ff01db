#pragma once

// Notices from the system that the serial ports may have changed, so that a
// watch reads its port list when told instead of on a timer: on Linux udev's
// monitor for the system's serial ports and inotify for named ports (a
// /dev/serial/by-id link, a link to an emulated box). One file per platform.
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class PortNotices : public QObject
{
    Q_OBJECT

public:
    struct Wanted
    {
        bool system = false; // the system's serial ports coming and going
        QStringList names;   // these names' files appearing, going or re-pointed
    };

    // Notices of `wanted`, or none where the system gives none; `why` then
    // says why in a few words ("no udev daemon is running").
    static std::unique_ptr<PortNotices> make(const Wanted& wanted, QString* why);

signals:
    // Something the port list holds may have changed: read it again.
    void changed();
    // `name`, one of the names asked for, was removed or moved away: it was
    // absent then, whatever the read that follows finds. Before changed().
    void went(const QString& name);
    // No more notices will come, for `why`.
    void failed(const QString& why);
};
