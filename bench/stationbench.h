#pragma once

#include "benchparts.h"

class BenchReport;

namespace benchparts {

// 5. kest-flash as a station: the built-in image written to 1, 4 and 8
// emulated boxes at once (wall time against one box alone, CPU and peak
// memory of kest-flash), and a --watch run with boxes plugged in one after
// another.
bool station(const Floors& floors, BenchReport& summary);

} // namespace benchparts
