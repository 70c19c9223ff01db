#pragma once

// Exit codes of kest-flash, for the scripts that run it.
namespace flashexit {

constexpr int ok = 0;           // every box asked for was updated (with --verify: holds the image), or --list / --inspect done
constexpr int failed = 1;       // at least one update or verify failed (or --all did nothing)
constexpr int usage = 2;        // bad option, unusable image or unwritable file; no port touched
constexpr int interrupted = 130; // Ctrl-C, SIGTERM or SIGHUP (128 + SIGINT, as shells report Ctrl-C)

} // namespace flashexit
