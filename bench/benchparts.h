#pragma once

#include "boxconfig.h"
#include "ptybox.h"
#include "updateplan.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

class BenchReport;

// The five parts of the benchmark, one file each (part_*.cpp). Each adds its
// rows (and notes) to the summary and gives false when a run it measured did
// not do what it should (an update that failed, a box not found): such a
// figure means nothing. The measuring itself lives in the *bench files.
namespace benchparts {

// What the parts share: units, the median and quantiles, how a failed figure and progress
// are shown, and the boxes they update.

constexpr double ns_per_ms = 1e6;
double ns_of(std::chrono::milliseconds m);

double median(std::vector<double> v); // -1 when empty
// The q-quantile (0..1) between the nearest two values; -1 when empty.
double quantile(std::vector<double> v, double q);
QString failed(const QString& why);  // a cell for a figure that means nothing
void progress(const char* what);     // on stderr, so the tables stay clean

// A box that claims the built-in image's identity, misbehaving as `config` says.
boxsim::Config box_config(boxsim::Config config = boxsim::Config());
// Starts a box on a pseudo-terminal with box_config(config); *ok goes false when it cannot.
std::unique_ptr<boxsim::PtyBox> started_box(const boxsim::Config& config, bool* ok);

QString event_of(updateplan::Step step);

// What the figures are measured against.
struct Floors
{
    int blocks = 0;
    double update_ns = 0; // one 70 ms read per command after the probe, plus the identity pause
};
Floors protocol_floors(int blocks);

// 1. Complete updates over a pseudo-terminal, with their step-by-step table.
bool update(const Floors& floors, BenchReport& summary, BenchReport& phases);
// 2. Discovery over silent ports, and with the box on the last port.
bool discovery(BenchReport& summary);
// 3. The engine's CPU time per block and per image.
bool engine(const QByteArray& raw_image, const Floors& floors, BenchReport& summary);
// 4. The window in a child process: start-up, memory, CPU, an update.
bool window(const Floors& floors, BenchReport& summary, QString* platform);
// 5. kest-flash as a station: the built-in image written to 1, 4 and 8
// emulated boxes at once (wall time against one box alone, CPU and peak
// memory of kest-flash), the CPU of a fast update beside the machine's
// floors (the same exchanges from a plain loop, a bare Qt program), and a
// --watch run with boxes plugged in one after another.
bool station(const Floors& floors, BenchReport& summary);

} // namespace benchparts
