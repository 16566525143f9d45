#!/usr/bin/env bash
# jalv (Debian's LV2 host) runs the plug-in for a few seconds against JACK's dummy driver.
# Arguments: LV2_BUNDLE URI
set -euo pipefail
bundle="$1"; uri="$2"; shift 2   # further arguments go to jalv (e.g. -c vesprel=1)
work="$(mktemp -d)"
export JACK_DEFAULT_SERVER="vesprel-test-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jack_pid=$!
cleanup() { kill "$jack_pid" 2>/dev/null || true; wait "$jack_pid" 2>/dev/null || true; rm -rf "$work"; }
mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/Vesprel.lv2"   # lilv reads only this bundle
trap cleanup EXIT
sleep 1

set +e
LV2_PATH="$work/lv2" timeout -s INT 6 jalv -n vesprel-test "$@" "$uri" </dev/null >"$work/jalv.log" 2>&1
rc=$?
set -e
cat "$work/jalv.log" | head -40
# timeout's 124 means jalv was still running happily when we stopped it.
if [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] && [ "$rc" -ne 130 ]; then
  echo "FAIL: jalv exited with $rc"; cat "$work/jackd.log"; exit 1
fi
# (a machine without an ALSA sequencer makes jalv's MIDI side complain; that is not the plug-in)
if grep -iE "error|failed|unable" "$work/jalv.log" | grep -qv "snd_seq"; then
  echo "FAIL: jalv reported an error"; exit 1
fi
grep -qE "Sample rate: +48000" "$work/jalv.log" || { echo "FAIL: jalv did not start processing"; exit 1; }
echo "jalv: ran without error"
