#include "onebox.h"

#include "boxlog.h"
#include "heldport.h"
#include "metrics.h"
#include "progress.h"
#include "run.h"
#include "systemserialfacility.h"

OneBox::OneBox(Station::Setup setup_, QTextStream& err_, QObject* parent)
    : QObject(parent)
    , setup(std::move(setup_))
    , err(err_)
{
}

OneBox::~OneBox() = default;

void OneBox::flash(const QString& port)
{
    std::shared_ptr<SerialFacility> line;
    if (setup.facility_for)
        line = setup.facility_for(port);
    else if (port.isEmpty())
        line = std::make_shared<SystemSerialFacility>();
    else
        line = std::make_shared<ExtraPortsFacility>(QStringList{port}, false);
    // The port the box is found on stays open, and locked, until the update ends.
    auto facility = std::make_shared<HeldPortFacility>(std::move(line));

    run = std::make_unique<FlashRun>(setup.image, setup.blocks, facility, setup.presenter_for(port), err);
    run->set_port(port, false, setup.ports);
    run->set_fast(setup.fast);
    run->set_mode(setup.mode);
    if (!setup.log_dir.isEmpty()) {
        logs = std::make_unique<LogDir>(setup.log_dir, err);
        run->set_log(logs->open(LogDir::file_name({QStringLiteral("kest-flash")})));
    }
    connect(run.get(), &FlashRun::finished, this, &OneBox::on_run_finished);
    if (setup.metrics)
        setup.metrics->box_started();
    run->start();
}

void OneBox::interrupt()
{
    if (run)
        run->interrupt();
}

void OneBox::on_run_finished(int code)
{
    if (setup.metrics)
        setup.metrics->box_ended(*run, setup.no_box_fails);
    if (logs) {
        logs->ended(run->box_log());
        logs->finish();
    }
    emit finished(code);
}
