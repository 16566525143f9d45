#!/usr/bin/env bash
# The DSP and plug-in unit tests and the host stress run (the test host, the VST3 and the LV2) under
# AddressSanitizer and UBSan, in a build folder of their own (./build-asan, or
# VESPREL_SANITIZE_BUILD_DIR) holding only what they need. The first fault stops the program that
# meets it, and fails the run. The test command's last step; prints the time it took.
# VESPREL_SANITIZE_STRESS_CYCLES: stress cycles per format (30; instrumented cycles are slow).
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
  vesprel_dsp_tests vesprel_plugin_tests vesprel-testhost Vesprel_VST3 Vesprel_LV2
built=$SECONDS

status=0
(cd "$build" && ctest --output-on-failure -j "${VESPREL_JOBS:-2}" -L '^(dsp|plugin)$') || status=1
tested=$SECONDS
(cd "$build" && VESPREL_STRESS_CYCLES="${VESPREL_SANITIZE_STRESS_CYCLES:-30}" \
  ctest --output-on-failure -R '^hosts\.stress$') || status=1
echo "Sanitizer run: build $((built - start)) s, unit tests $((tested - built)) s, stress $((SECONDS - tested)) s"
exit $status
