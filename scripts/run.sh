#!/usr/bin/env bash
# Sets up what is missing, builds a release build and starts the updater.
set -euo pipefail
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
build="$kest_root/build/release"

"$kest_root/scripts/deps.sh" build
kest_configure "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
kest_build "$build" KestUpdate
kest_runtime_folder
kest_need_display run
exec "$build/src/gui/KestUpdate" "$@"
