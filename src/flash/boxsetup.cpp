#include "boxsetup.h"

#include "boxlog.h"
#include "heldport.h"
#include "run.h"
#include "systemserialfacility.h"

std::unique_ptr<FlashRun> make_box_run(const BoxSetup& setup, const QString& port, bool label,
                                       std::unique_ptr<ProgressPresenter> shown, LogDir* logs,
                                       const QStringList& log_name, QTextStream& err, QObject* parent)
{
    std::shared_ptr<SerialFacility> line;
    if (setup.facility_for)
        line = setup.facility_for(port);
    else if (port.isEmpty())
        line = std::make_shared<SystemSerialFacility>();
    else
        line = std::make_shared<ExtraPortsFacility>(QStringList{port}, false); // its discovery probes this port only
    // The port the box is found on stays open, and locked, until the update ends.
    auto facility = std::make_shared<HeldPortFacility>(std::move(line));

    auto run = std::make_unique<FlashRun>(setup.image, setup.blocks, std::move(facility), std::move(shown), err, parent);
    run->set_port(port, label, setup.ports);
    run->set_fast(setup.fast);
    run->set_mode(setup.mode);
    if (logs)
        run->set_log(logs->open(LogDir::file_name(log_name)));
    return run;
}
