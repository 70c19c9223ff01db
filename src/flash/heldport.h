#pragma once

#include "serialfacility.h"

#include <QString>

#include <memory>

// A serial facility for kest-flash's workers that keeps the port a box was
// found on open from discovery to the end of the update. The worker's
// discovery closes the port it found the box on and its boot step opens it
// again; in between another program could open it. This facility parks the
// link a close gives up and hands that very link back when the same port is
// opened next (input dropped, read time-out as asked), so the port's lock and
// exclusive use are held throughout. A parked link not taken back is closed
// when the worker ends, on its thread.
class HeldPortFacility : public SerialFacility
{
public:
    explicit HeldPortFacility(std::shared_ptr<SerialFacility> inner);
    ~HeldPortFacility() override;

    QStringList list_ports() override;
    std::unique_ptr<SerialLink> open(const QString& name,
                                     std::chrono::milliseconds read_timeout) override;
    void sleep(std::chrono::milliseconds duration) override;
    bool wakeable() const override;
    void wake() override;
    void release_held() override;

private:
    friend class HeldLink;
    // A link closed by the worker, kept open; the one parked before is closed.
    void park(const QString& name, std::unique_ptr<SerialLink> link);

    std::shared_ptr<SerialFacility> inner;
    // Used on the worker's thread only.
    QString parked_name;
    std::unique_ptr<SerialLink> parked;
};
