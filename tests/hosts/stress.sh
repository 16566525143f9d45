#!/usr/bin/env bash
# The instance's life across a host's threads, in the VST3 and the LV2 through JUCE's hosting:
# creation, preparation at random rates and block sizes, audio, automation of every parameter,
# state, reset, and destruction on another thread, often while the
# plug-in re-prepares for a latency change. Output samples must stay finite and normal, and the
# latency must be the mode's after each preparation.
# Arguments: TESTHOST VST3_BUNDLE LV2_BUNDLE   (VESPREL_STRESS_CYCLES: cycles per format, 200;
# VESPREL_STRESS_SEED: the random seed, 1)
set -euo pipefail
testhost="$1"; vst3="$2"; lv2="$3"
cycles="${VESPREL_STRESS_CYCLES:-200}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# An installed copy in the user's ~/.lv2 must not stand in for the bundle under test.
mkdir "$work/home"
export HOME="$work/home"

# The editor now and then, under a virtual X server (VESPREL_STRESS_EDITOR_EVERY=K: every K-th
# cycle, 25 by default; 0: never). JUCE's LV2 hosting unloads the bundle with its last instance,
# which the editor's web view must survive.
every="${VESPREL_STRESS_EDITOR_EVERY:-25}"
run=()
editor=()
if [ "$every" -gt 0 ]; then
  run=(xvfb-run -a -s "-screen 0 1024x900x24")
  editor=(--editor-every "$every")
fi

# A crash is rare and depends on timing: the host runs in the work folder with core dumps on, so
# that where the system writes cores there, the crash's backtrace is printed (with gdb, when
# installed) instead of only "Segmentation fault".
ulimit -c unlimited 2>/dev/null || true
cd "$work"
print_backtraces() {
  local core
  for core in "$work"/core*; do
    [ -f "$core" ] || continue
    echo "=== backtrace of $(basename "$core")"
    if command -v gdb >/dev/null; then
      gdb -batch -nx -ex "thread apply all bt 40" "$testhost" "$core" 2>&1 | grep -v "^\[New LWP" | head -400
    else
      echo "(gdb is not installed)"
    fi
    rm -f "$core"
  done
}

status=0
for bundle in "$vst3" "$lv2"; do
  "${run[@]}" "$testhost" stress "$bundle" --cycles "$cycles" --seed "${VESPREL_STRESS_SEED:-1}" "${editor[@]}" \
    | grep -v "invalid URI" || status=1
  print_backtraces
done
exit $status
