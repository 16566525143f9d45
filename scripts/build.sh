#!/usr/bin/env bash
# Configures and builds everything (Release) in ./build. Used by main.sh and test.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VESPREL_BUILD_DIR:-$here/build}"
jobs="${VESPREL_JOBS:-$(nproc)}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPREL_BUILD_PLUGIN=ON -DVESPREL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
