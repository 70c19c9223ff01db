#pragma once

// Exit codes of kest-flash, for the scripts that run it.
namespace flashexit {

constexpr int ok = 0;           // update complete, or --list / --inspect done
constexpr int failed = 1;       // a step of the update failed
constexpr int usage = 2;        // bad option or unusable image; no port touched
constexpr int interrupted = 130; // Ctrl-C (128 + SIGINT), as shells report it

} // namespace flashexit
