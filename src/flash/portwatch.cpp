/*
 * Polls for ports on a timer and emits appeared once for each stay of a port. A poll compares the
 * names present now with two collections: settling holds the time a port was first seen, announced
 * the ports already reported. A port missing from one poll leaves both, so it has to settle again
 * when it returns.
 */
#include "portwatch.h"

#include <QFileInfo>

PortWatch::PortWatch(QStringList devices_, QList<UsbMatch> rules_, QObject* parent)
    : QObject(parent)
    , devices(std::move(devices_))
    , rules(std::move(rules_))
{
    connect(&timer, &QTimer::timeout, this, &PortWatch::poll);
}

void PortWatch::start()
{
    clock.start();
    poll();
    timer.start(poll_interval);
}

void PortWatch::stop()
{
    timer.stop();
}

QStringList PortWatch::present() const
{
    if (devices.isEmpty())
        return matching_ports(rules);
    QStringList names;
    for (const QString& device : devices) {
        if (QFileInfo::exists(device))
            names.append(device);
    }
    return names;
}

void PortWatch::poll()
{
    const QStringList now = present();
    const QSet<QString> here(now.cbegin(), now.cend());
    // Ports that went away are forgotten silently here, which lets them be announced again later.
    announced.intersect(here);
    for (auto it = settling.begin(); it != settling.end();) {
        if (here.contains(it.key()))
            ++it;
        else
            it = settling.erase(it);
    }
    for (const QString& port : now) {
        if (announced.contains(port))
            continue;
        if (!settling.contains(port)) {
            settling.insert(port, clock.elapsed());
            continue;
        }
        if (clock.elapsed() - settling.value(port) >= settle_time.count()) {
            settling.remove(port);
            announced.insert(port);
            emit appeared(port);
        }
    }
}
