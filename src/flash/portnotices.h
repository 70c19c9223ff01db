#pragma once

// Notices from the system that the serial ports may have changed, so that a
// watch reads its port list when told instead of on a timer: on Linux udev's
// monitor for the system's serial ports and inotify for named ports (a
// /dev/serial/by-id link, a link to an emulated box). One file per platform.
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class WatchClock;

class PortNotices : public QObject
{
    Q_OBJECT

public:
    struct Wanted
    {
        bool system = false; // the system's serial ports coming and going
        QStringList names;   // these names' files appearing, going or re-pointed
        // The time the notices' own checks go by (whether udev's daemon still
        // runs); the system's when none.
        std::shared_ptr<WatchClock> clock;
    };

    // Notices of `wanted`, or none where the system gives none; `why` then
    // says why in a few words ("no file notices (inotify): …").
    static std::unique_ptr<PortNotices> make(const Wanted& wanted, QString* why);

    // Empty while notices come; else why none come for now ("no udev daemon
    // is running"): resumed() tells when they come again.
    const QString& paused() const { return pause_why; }

signals:
    // Something the port list holds may have changed: read it again.
    void changed();
    // `name`, one of the names asked for, was removed or moved away: it was
    // absent then, whatever the read that follows finds. Before changed().
    void went(const QString& name);
    // No notices come for now, for `why`; resumed() tells when they do again.
    void stopped(const QString& why);
    // Notices come again, `how` says why in a few words ("the udev daemon is
    // back"); what changed while none came was told to no one, so the list
    // is to be read again.
    void resumed(const QString& how);
    // No more notices will come, for `why`.
    void failed(const QString& why);

protected:
    void pause(const QString& why)
    {
        pause_why = why;
        emit stopped(why);
    }
    void resume(const QString& how)
    {
        pause_why.clear();
        emit resumed(how);
    }

private:
    QString pause_why;
};
