/*
 * Carries one update from start to exit code: flash() builds the run, and when that finishes,
 * metrics and log are closed before finished() passes the code on.
 */
#include "onebox.h"

#include "boxlog.h"
#include "metrics.h"
#include "run.h"

OneBox::OneBox(BoxSetup setup_, QTextStream& err_, QObject* parent)
    : QObject(parent)
    , setup(std::move(setup_))
    , err(err_)
{
}

OneBox::~OneBox() = default;

void OneBox::flash(const QString& port)
{
    // Made before the run, which is handed the pointer.
    if (!setup.log_dir.isEmpty())
        logs = std::make_unique<LogDir>(setup.log_dir, err);
    run = make_box_run(setup, port, false, setup.presenter_for(port), logs.get(), {QStringLiteral("kest-flash")}, err);
    connect(run.get(), &FlashRun::finished, this, &OneBox::on_run_finished);
    if (setup.metrics)
        setup.metrics->box_started();
    run->start();
}

void OneBox::interrupt()
{
    // Before flash() there is no run and the request does nothing.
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
