#pragma once

// How a box's turn ended, in the words the station, its summary and its
// metrics share; below all of them, so none includes another for a name.
#include <QString>

namespace outcomes {

// What a watching station made of a box after its restart.
enum class Restart { none, back, back_or_other, stayed };
constexpr Restart restarts_seen[] = {Restart::back, Restart::back_or_other, Restart::stayed};
// The name scripts and metrics know it by: "back", "back_or_other", "stayed".
QString label(Restart how);

// How an update or a verify pass ended, as the metrics' counter labels say
// it; complete is "verified" for a verify pass.
enum class Result { complete, failed, no_box, interrupted, not_held };

} // namespace outcomes
