#pragma once

// kest-flash from its parsed command line to its exit code.
#include "boxsetup.h"
#include "image.h"

#include <memory>

class InterruptWatch;
class MetricsFile;
class PortList;
class ProgressOutput;
class QTextStream;
class Station;
struct FlashOptions;

// What one run of kest-flash does with its options: prints the help, the
// version or the error; lists the ports; inspects an image; or updates. An
// update reads and checks the image, makes the log directory and starts the
// metrics file before any port is touched, then runs one box or a station
// the same way: one setup for every box (the image, the options' way of
// updating, presenters for where the output goes, the logs, the metrics),
// the interrupt watch stopping it, and its end, with its exit code, ending
// the event loop.
class Programme
{
public:
    Programme(const FlashOptions& options, QTextStream& out, QTextStream& err);
    ~Programme();

    // Runs the event loop where it updates; the exit code (flashexit.h).
    int exec();

private:
    int flash();
    bool prepare(); // false, having said why, when nothing may be touched
    BoxSetup box_setup(ProgressOutput& output) const;
    void start(Station& station, const std::shared_ptr<const PortList>& ports) const;
    template <class Boxes, class Start>
    static int run(const InterruptWatch& watch, Boxes& boxes, Start start);

    const FlashOptions& options;
    QTextStream& out;
    QTextStream& err;
    ImageFacts facts;
    std::unique_ptr<MetricsFile> metrics; // with --metrics
};
