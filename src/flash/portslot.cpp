#include "portslot.h"

#include "run.h"

outcomes::Restart ExpectedBox::recognise(const PresentPort& port) const
{
    using outcomes::Restart;
    // Two serial numbers tell the boxes apart, wherever they appear.
    if (!port.serial.isEmpty() && !updated.serial.isEmpty())
        return port.serial == updated.serial ? Restart::back : Restart::none;
    const bool located = !port.location.isEmpty() && !updated.location.isEmpty();
    // Under another name, the same USB location is the same box enumerated
    // again (its old name still taken); anything else there is a new box.
    if (port.name != updated.name)
        return located && port.location == updated.location ? Restart::back : Restart::none;
    // On its own port, after it went away: another socket is another box,
    // but the same socket may hold it or one plugged in in its place.
    if (!left || (located && port.location != updated.location))
        return Restart::none;
    return Restart::back_or_other;
}

PortSlot::PortSlot(QString name_)
    : name(std::move(name_))
{
}

PortSlot::~PortSlot() = default;

void PortSlot::begin(std::unique_ptr<FlashRun> run, const PresentPort& seen_, int started_)
{
    run_ = std::move(run);
    seen = seen_;
    started = started_;
    left = false;
}

void PortSlot::end()
{
    run_.release()->deleteLater();
}

void PortSlot::gone()
{
    if (run_) {
        run_->port_left();
        left = true;
    }
    waiting.reset();
    for (ExpectedBox& box : expected)
        box.left = true;
}

std::optional<ExpectedBox> PortSlot::take_expected(int id)
{
    for (int i = 0; i < expected.size(); ++i) {
        if (expected.at(i).id == id)
            return expected.takeAt(i);
    }
    return std::nullopt;
}
