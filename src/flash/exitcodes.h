#pragma once

// Exit codes of kest-flash, for the scripts that run it.
namespace flashexit {

constexpr int ok = 0;           // every box asked for was updated, or --list / --inspect done
constexpr int failed = 1;       // at least one update failed (or --all updated nothing)
constexpr int usage = 2;        // bad option or unusable image; no port touched
constexpr int interrupted = 130; // Ctrl-C (128 + SIGINT), as shells report it

} // namespace flashexit
