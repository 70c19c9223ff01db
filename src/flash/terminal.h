#pragma once

#include <cstdio>

// True when the stream is an interactive terminal (not a pipe or a file).
bool is_terminal(std::FILE* stream);
