#include "heldport.h"

// A link as the worker sees it. A first close parks it with the facility; a
// link handed back from there is closed for real.
class HeldLink : public SerialLink
{
public:
    HeldLink(HeldPortFacility* facility, QString name, std::unique_ptr<SerialLink> link, bool parks)
        : facility_(facility), name_(std::move(name)), link_(std::move(link)), parks_(parks)
    {
    }

    bool write(const QByteArray& bytes) override { return link_ && link_->write(bytes); }
    bool read(int n, QByteArray* out) override
    {
        if (link_)
            return link_->read(n, out);
        out->clear();
        return false;
    }
    bool read_frame(int n, std::chrono::milliseconds wait, QByteArray* out) override
    {
        return link_ && link_->read_frame(n, wait, out);
    }
    bool discard_input() override { return link_ && link_->discard_input(); }
    void set_read_timeout(std::chrono::milliseconds timeout) override
    {
        if (link_)
            link_->set_read_timeout(timeout);
    }
    void close() override
    {
        if (!link_)
            return;
        if (parks_)
            facility_->park(name_, std::move(link_));
        else
            link_->close();
    }
    void hand_over(QThread* owner) override
    {
        if (link_)
            link_->hand_over(owner);
    }

private:
    HeldPortFacility* facility_;
    QString name_;
    std::unique_ptr<SerialLink> link_; // empty once parked
    bool parks_;
};

HeldPortFacility::HeldPortFacility(std::shared_ptr<SerialFacility> inner_)
    : inner(std::move(inner_))
{
}

// The worker has ended (release_held) before it lets go of its facility.
HeldPortFacility::~HeldPortFacility() = default;

QStringList HeldPortFacility::list_ports()
{
    return inner->list_ports();
}

std::unique_ptr<SerialLink> HeldPortFacility::open(const QString& name,
                                                   std::chrono::milliseconds read_timeout)
{
    std::unique_ptr<SerialLink> link = std::move(parked);
    const bool same = link && parked_name == name;
    parked_name.clear();
    if (same && link->discard_input()) {
        // As a fresh open would be: nothing left over, the read time-out asked for.
        link->set_read_timeout(read_timeout);
        return std::make_unique<HeldLink>(this, name, std::move(link), false);
    }
    // Another port, or the held one failed: let it go before opening.
    link.reset();
    std::unique_ptr<SerialLink> fresh = inner->open(name, read_timeout);
    if (!fresh)
        return nullptr;
    return std::make_unique<HeldLink>(this, name, std::move(fresh), true);
}

void HeldPortFacility::sleep(std::chrono::milliseconds duration)
{
    inner->sleep(duration);
}

bool HeldPortFacility::wakeable() const
{
    return inner->wakeable();
}

void HeldPortFacility::wake()
{
    inner->wake();
}

void HeldPortFacility::release_held()
{
    parked.reset();
    parked_name.clear();
    inner->release_held();
}

void HeldPortFacility::park(const QString& name, std::unique_ptr<SerialLink> link)
{
    parked.reset();
    parked = std::move(link);
    parked_name = name;
}
