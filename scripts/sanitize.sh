#!/usr/bin/env bash
# The DSP and plug-in unit tests under AddressSanitizer and UBSan, in a build folder of their own
# (./build-asan, or VESPREL_SANITIZE_BUILD_DIR) holding only what they need. The first fault stops
# the test that meets it, and fails the run. The test command's last step; prints the time it took.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VESPREL_SANITIZE_BUILD_DIR:-$here/build-asan}"
supp="$here/tests/sanitize"

# Also in force while building: the build runs the test programs to list their tests.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"

start=$SECONDS
VESPREL_BUILD_DIR="$build" VESPREL_SANITIZE=address,undefined "$here/scripts/build.sh" \
  vesprel_dsp_tests vesprel_plugin_tests
built=$SECONDS

status=0
(cd "$build" && ctest --output-on-failure -j "${VESPREL_JOBS:-2}" -L '^(dsp|plugin)$') || status=1
echo "Sanitizer run: build $((built - start)) s, tests $((SECONDS - built)) s"
exit $status
