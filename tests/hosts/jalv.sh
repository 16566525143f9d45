#!/usr/bin/env bash
# jalv (Debian's LV2 host) runs the plug-in with the heaviest settings against JACK's dummy
# driver: a tone from JACK's example client goes in, the output is recorded with jack_rec and
# must be present and bounded, and neither jalv nor lilv may report an error. Then jalv's generic
# controls must show every parameter at the value the plug-in starts with.
# The settings reach jalv as a saved state (JUCE's LV2 parameters are not control ports), which
# the test host writes through JUCE's own LV2 hosting.
# Arguments: TESTHOST LV2_BUNDLE URI
set -euo pipefail
testhost="$1"; bundle="$2"; uri="$3"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# JUCE's LV2 hosting also reads ~/.lv2, where the main job installs a copy with the same URI.
mkdir "$work/home"
export HOME="$work/home"

heaviest=(--set vesprel=1 --set shimmer=1 --set pulsation=1 --set lowcuton=1 --set highcuton=1 --set fondu=0)
"$testhost" state "$bundle" "$work/saved.ttl" "${heaviest[@]}" >/dev/null
mkdir "$work/state"
{
  printf '@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n'
  printf '@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n'
  printf '@prefix state: <http://lv2plug.in/ns/ext/state#> .\n'
  # jalv reads the state whose subject is the file itself
  sed 's|<[^>]*/savedState>|<>|' "$work/saved.ttl"
} >"$work/state/state.ttl"
grep -q "StateString" "$work/state/state.ttl" || { echo "FAIL: the saved state has no plug-in state"; exit 1; }

# JACK keeps a machine-wide table of at most eight servers and frees a dead server's entry only
# when a server of the same name starts again. A server killed without its own clean-up (a
# test run stopped hard) would therefore hold an entry for good if every run took a new name, and
# after eight such runs no JACK server could start on the machine. The test takes one of a few
# fixed names instead, each held by a lock while it runs, so a dead entry is reused next time.
slot=""
for n in 0 1 2 3; do
  exec 9>"${TMPDIR:-/tmp}/vesprel-test-jack-$n.lock"
  if flock -n 9; then slot=$n; break; fi
  exec 9>&-
done
if [ -z "$slot" ]; then
  exec 9>"${TMPDIR:-/tmp}/vesprel-test-jack-0.lock"
  flock 9
  slot=0
fi
export JACK_DEFAULT_SERVER="vesprel-test-$slot"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
server_up=no
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && { server_up=yes; break; }; sleep 0.2; done
[ "$server_up" = yes ] || { cat "$work/jackd.log"; echo "FAIL: JACK's dummy server did not start"; exit 1; }

mkdir "$work/lv2"
ln -s "$bundle" "$work/lv2/Vesprel.lv2"   # lilv reads only this bundle
# jalv's console reads commands until the end of its input: a pipe kept open by this script
# holds it running, and closing the pipe ends it normally.
mkfifo "$work/console"
LV2_PATH="$work/lv2" jalv -n vesprel-test -x -l "$work/state" "$uri" <"$work/console" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=($jalv_pid)
exec 3>"$work/console"
jack_simple_client tone >/dev/null 2>&1 3>&- &
pids+=($!)

ports_up=no
for _ in $(seq 300); do
  ports="$(jack_lsp 2>/dev/null || true)"
  grep -q "vesprel-test:audio_out_2" <<<"$ports" && grep -q "tone:output2" <<<"$ports" && { ports_up=yes; break; }
  sleep 0.2
done
if [ "$ports_up" = no ]; then
  echo "ports:"; jack_lsp 2>&1 || true
  echo "jalv:"; cat "$work/jalv.log"; echo "jackd:"; cat "$work/jackd.log"
  echo "FAIL: jalv or the tone did not appear on the JACK server within 60 s"; exit 1
fi
show_logs() { echo "jalv:"; cat "$work/jalv.log"; echo "jackd:"; cat "$work/jackd.log"; }
if ! jack_connect tone:output1 vesprel-test:audio_in_1 || ! jack_connect tone:output2 vesprel-test:audio_in_2; then
  show_logs; echo "FAIL: the tone could not be connected to jalv"; exit 1
fi
# A recording that did not finish within its time was seen once in a full run (cause not found;
# jalv is checked to run on below): it gets a second attempt, and a failure shows the logs.
recorded=no
for attempt in 1 2; do
  if timeout 20 jack_rec -f "$work/out.wav" -d 4 vesprel-test:audio_out_1 vesprel-test:audio_out_2 >/dev/null 3>&-; then
    recorded=yes; break
  fi
  echo "jack_rec attempt $attempt did not finish"
done
[ "$recorded" = yes ] || { show_logs; echo "FAIL: jack_rec recorded nothing from jalv"; exit 1; }

kill -0 "$jalv_pid" 2>/dev/null || { cat "$work/jalv.log"; echo "FAIL: jalv stopped while running"; exit 1; }
exec 3>&-
rc=0
for _ in $(seq 50); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.2; done
wait "$jalv_pid" || rc=$?
sed -n 1,40p "$work/jalv.log"
[ "$rc" -eq 0 ] || { echo "FAIL: jalv exited with $rc"; exit 1; }
# (a machine without an ALSA sequencer makes jalv's MIDI side complain; that is not the plug-in)
if grep -iE "error|failed|unable" "$work/jalv.log" | grep -qv "snd_seq"; then
  echo "FAIL: jalv reported an error"; exit 1
fi
grep -qE "Sample rate: +48000" "$work/jalv.log" || { echo "FAIL: jalv did not start processing"; exit 1; }

python3 - "$work/out.wav" <<'PY'
import sys, wave, array
with wave.open(sys.argv[1]) as w:
    assert w.getnchannels() == 2 and w.getframerate() == 48000, "unexpected recording format"
    assert w.getsampwidth() == 2, "jack_rec wrote other than 16-bit samples"
    samples = array.array('h'); samples.frombytes(w.readframes(w.getnframes()))
    frames = w.getnframes()
peak = max(abs(s) for s in samples) / 32768.0
print(f"jalv: {frames} frames recorded from the plug-in, peak {peak:.3f}")
assert frames >= 3 * 48000, "recording too short"
assert peak > 0.001, "the plug-in's output is silent"
assert peak < 0.99, "the plug-in's output clips"
PY
echo "jalv: ran with the heaviest settings without error"

# A host learns the values of JUCE's LV2 parameters only from the plug-in's patch messages. jalv's
# generic controls (GTK, under a virtual X server) must receive every parameter, at the value of
# the "Init" sound the plug-in starts with; -d prints each message the plug-in sends them.
LV2_PATH="$work/lv2" timeout -s INT 10 xvfb-run -a -s "-screen 0 1024x900x24" \
  jalv.gtk3 -g -d -x -n vesprel-test-ui "$uri" >"$work/jalv-ui.log" 2>&1 </dev/null || true
python3 - "$work/jalv-ui.log" "$uri" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read()
prefix = re.escape(sys.argv[2] + ":")
heard = {}
for block in text.split("## ")[1:]:
    if not block.startswith("Plugin => UI") or "patch:Set" not in block:
        continue
    prop = re.search(r"patch:property <" + prefix + r"([a-z]+)>", block)
    value = re.search(r'patch:value "([^"]+)"', block)
    if prop and value:
        heard[prop.group(1)] = float(value.group(1))
init = {"vesprel": 0.7, "pulsation": 0.5, "shimmer": 0.0, "mix": 1.0, "lowcuthz": 130.0, "highcuthz": 6500.0,
        "lowcuton": 1.0, "highcuton": 0.0}
print(f"jalv: the generic controls heard {len(heard)} parameters: " +
      ", ".join(f"{k} {v:g}" for k, v in sorted(heard.items())))
assert len(heard) == 12, "jalv's controls did not hear every parameter"
wrong = {k: heard.get(k) for k, v in init.items() if heard.get(k) is None or abs(heard[k] - v) > 1e-4}
assert not wrong, f"jalv's controls show other values than the Init sound's: {wrong}"
PY
