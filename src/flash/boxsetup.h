#pragma once

// What every box of a kest-flash run is given, and the one way a box's run
// is made of it, for one box and for each of a station's.
#include "options.h"
#include "updateplan.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class FlashRun;
class LogDir;
class MetricsFile;
class PortList;
class ProgressPresenter;
class QObject;
class QTextStream;
class SerialFacility;

struct BoxSetup
{
    using PresenterFor = std::function<std::unique_ptr<ProgressPresenter>(const QString& port)>;

    QByteArray image; // the image file's bytes, read once
    int blocks = 0;
    bool fast = false; // --fast for every worker
    updateplan::Mode mode = updateplan::Mode::update; // --verify: every box is verified
    PresenterFor presenter_for;
    bool json = false;        // a station's: the summary as one JSON object
    bool no_box_fails = true; // false for --all and --watch: a port without a box is no failure
    QString log_dir;          // empty: no logs
    MetricsFile* metrics = nullptr; // told as each box starts and ends; none without --metrics
    std::shared_ptr<const PortList> ports; // what is present, and the USB serial numbers
    // A station's: how long a restarted box may take to come back.
    std::chrono::milliseconds restart_window = FlashOptions::default_restart_window;
    // The line to each port's box; ExtraPortsFacility on that one port when none.
    std::function<std::shared_ptr<SerialFacility>(const QString& port)> facility_for;
};

// The run of the box on `port`, or of the one discovery finds over the
// system's ports when `port` is empty, not started yet: the port it is found
// on held to the end of its update, the setup's way of updating, and with
// `logs` a log named from `log_name`'s parts. With `label` what it says on
// `err` starts with the port.
std::unique_ptr<FlashRun> make_box_run(const BoxSetup& setup, const QString& port, bool label,
                                       std::unique_ptr<ProgressPresenter> shown, LogDir* logs,
                                       const QStringList& log_name, QTextStream& err,
                                       QObject* parent = nullptr);
