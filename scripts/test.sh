#!/usr/bin/env bash
# The tests: set up, build, run the whole suite (unit tests, real hosts, the command-line
# tools, the benchmark's quick run and the page in a real browser), then the DSP and plug-in unit
# tests and the host stress run once more under AddressSanitizer and UBSan, in a build folder of
# their own.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VESPREL_BUILD_DIR:-$here/build}"

"$here/scripts/setup.sh"
"$here/scripts/build.sh"

status=0
(cd "$build" && ctest --output-on-failure -j "${VESPREL_JOBS:-2}") || status=1
if [ -x "$here/tests/ui/run.sh" ]; then
  "$here/tests/ui/run.sh" || status=1
fi
"$here/scripts/sanitize.sh" || status=1
exit $status
