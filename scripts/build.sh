#!/usr/bin/env bash
# Configures and builds (Release) in ./build: the targets named, or everything. Used by main.sh,
# test.sh, sanitize.sh and package.sh. VESPREL_BUILD_DIR names another build folder and
# VESPREL_SANITIZE the sanitizers compiled into it (none by default).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VESPREL_BUILD_DIR:-$here/build}"
jobs="${VESPREL_JOBS:-$(nproc)}"

# JUCE with the project's current patches (nothing to do once they are in place; a new or changed
# patch fetches and patches the tree afresh, so that a folder set up earlier builds what CI builds).
"$here/scripts/fetch-juce.sh"

# ccache makes a rebuild in a fresh clone (or another build folder) reuse what was compiled before.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESPREL_BUILD_PLUGIN=ON -DVESPREL_BUILD_TESTS=ON \
  -DVESPREL_SANITIZE="${VESPREL_SANITIZE:-}" "${launcher[@]}" >/dev/null
# Targets named on the command line (main.sh builds only vesprel_main), else everything.
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
