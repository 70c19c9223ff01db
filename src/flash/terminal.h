#pragma once

// Whether an output is a person's terminal, per system: the live progress
// line redraws itself only there, and pipes and files get plain lines.
#include <cstdio>

bool is_terminal(std::FILE* stream);
