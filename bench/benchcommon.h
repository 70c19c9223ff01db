#pragma once

#include "boxconfig.h"
#include "ptybox.h"
#include "updateplan.h"

#include <QString>

#include <chrono>
#include <memory>
#include <vector>

// What the parts of the benchmark share: units, the median, how a failed
// figure and progress are shown, and the boxes they update.
namespace benchparts {

constexpr double ns_per_ms = 1e6;
double ns_of(std::chrono::milliseconds m);

double median(std::vector<double> v); // -1 when empty
QString failed(const QString& why);  // a cell for a figure that means nothing
void progress(const char* what);     // on stderr, so the tables stay clean

// A box that claims the built-in image's identity, misbehaving as `config` says.
boxsim::Config box_config(boxsim::Config config = boxsim::Config());
// Starts a box on a pseudo-terminal with box_config(config); *ok goes false when it cannot.
std::unique_ptr<boxsim::PtyBox> started_box(const boxsim::Config& config, bool* ok);

QString event_of(updateplan::Step step);

} // namespace benchparts
