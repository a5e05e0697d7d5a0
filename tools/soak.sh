#!/bin/sh
# The soak: the program on a test desktop for many minutes of a presenter's use, checked after
# every step, its resources sampled every 10 s; ends with a table and fails on a crash, a wrong
# state or growth. Usage: tools/soak.sh [minutes] (default: SPOTLUMEN_SOAK_MINUTES, else 10).
# The table and any screenshot of a wrong state go to <build>/e2e-screenshots/Soak.*/.
set -eu
cd "$(dirname "$0")/.."
minutes=${1:-${SPOTLUMEN_SOAK_MINUTES:-10}}
build=${BUILD_DIR:-build}
if [ ! -d "$build" ]; then
    echo "soak: no build folder $build (run make build first)" >&2
    exit 2
fi
cmake --build "$build" --target soak_driver spotlumen -j "${JOBS:-6}" >/dev/null
echo "soak: $minutes minutes"
SPOTLUMEN_SOAK_MINUTES=$minutes exec "$build/tests/soak/soak_driver"
