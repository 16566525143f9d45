#!/usr/bin/env bash
# vesprel-render on the command line: a round trip on the demo and every error case.
# Arguments: VESPREL_RENDER MAKE_DEMO
set -uo pipefail
render="$1"; make_demo="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "  PASS: $1"; }
fail() { echo "  FAIL: $1"; failures=$((failures + 1)); }

"$make_demo" "$work/demo.wav" >/dev/null || { echo "cannot make the demo"; exit 1; }

# Round trip: same rate and channels, input length plus the tail.
frames_of() { soxi -s "$1"; }
rate_of() { soxi -r "$1"; }
if "$render" "$work/demo.wav" "$work/out.wav" --tail 1.5 >"$work/log" 2>&1; then
  in_frames=$(frames_of "$work/demo.wav"); out_frames=$(frames_of "$work/out.wav")
  [ "$out_frames" -eq $((in_frames + 72000)) ] && pass "length = input + 1.5 s tail ($out_frames)" \
    || fail "length $out_frames, expected $((in_frames + 72000))"
  [ "$(rate_of "$work/out.wav")" = "$(rate_of "$work/demo.wav")" ] && pass "sample rate kept" || fail "sample rate"
  [ "$(soxi -c "$work/out.wav")" = 2 ] && pass "channels kept" || fail "channels"
  [ "$(soxi -e "$work/out.wav")" = "Floating Point PCM" ] && pass "32-bit float by default" || fail "encoding $(soxi -e "$work/out.wav")"
else
  fail "round trip failed: $(cat "$work/log")"
fi

# The default tail is the plug-in's 20 s; --bits 16 gives 16-bit integer samples.
if "$render" "$work/demo.wav" "$work/default.wav" --bits 16 >"$work/log" 2>&1; then
  [ "$(frames_of "$work/default.wav")" -eq $((in_frames + 20 * 48000)) ] && pass "default tail 20 s" || fail "default tail"
  [ "$(soxi -b "$work/default.wav")" = 16 ] && pass "--bits 16" || fail "--bits 16"
else
  fail "default render failed: $(cat "$work/log")"
fi

# A mono input gives a mono output.
sox "$work/demo.wav" "$work/mono.wav" remix 1 trim 0 1
if "$render" "$work/mono.wav" "$work/mono-out.wav" --tail 0 >"$work/log" 2>&1; then
  [ "$(soxi -c "$work/mono-out.wav")" = 1 ] && [ "$(frames_of "$work/mono-out.wav")" -eq 48000 ] \
    && pass "mono in, mono out, no tail" || fail "mono render shape"
else
  fail "mono render failed: $(cat "$work/log")"
fi

# Errors: a message, a non-zero exit, and no output file left behind.
printf 'not audio' > "$work/text.wav"
check_error() {
  local expected="$1"; shift
  local out="$work/error-out.wav"
  rm -f "$out"
  "$render" "$@" >"$work/log" 2>&1
  local rc=$?
  if [ $rc -ne 0 ] && grep -q -- "$expected" "$work/log" && [ ! -e "$out" ] && [ -z "$(ls "$work" | grep -E '^\.?error-out.*tmp|^error-out\.wav\.')" ]; then
    pass "error '$expected' (exit $rc)"
  else
    fail "expected error '$expected', got exit $rc: $(cat "$work/log")"
  fi
}
check_error "cannot read input file" "$work/missing.wav" "$work/error-out.wav"
check_error "cannot read input file" "$work/text.wav" "$work/error-out.wav"
check_error "unknown parameter: volume" "$work/demo.wav" "$work/error-out.wav" --set volume=1
check_error "unknown preset: Nowhere" "$work/demo.wav" "$work/error-out.wav" --preset Nowhere
check_error "is not a number" "$work/demo.wav" "$work/error-out.wav" --set mix=loud
check_error "is out of range" "$work/demo.wav" "$work/error-out.wav" --set mix=1.5
check_error "expected an input and an output" "$work/demo.wav"
check_error "cannot write output file" "$work/demo.wav" "$work/no/such/folder/out.wav"
chmod 500 "$work" 2>/dev/null
if [ "$(id -u)" -ne 0 ]; then
  check_error "cannot write output file" "$work/demo.wav" "$work/error-out.wav"
fi
chmod 700 "$work"

# An existing output survives a failed render untouched.
echo "precious" > "$work/keep.wav"
"$render" "$work/demo.wav" "$work/keep.wav" --set mix=2 >/dev/null 2>&1
[ "$(cat "$work/keep.wav")" = "precious" ] && pass "a failed render leaves an existing output alone" || fail "existing output was touched"

# A preset from the user's presets file is found by name, as in the plug-in.
users="$work/user-data"; mkdir -p "$users"
printf '{\r\n  "My Dark": {"vesprel": 0.2, "mix": 0.3}\r\n}\r\n' > "$users/UserPresets.json"
if VESPREL_USER_DATA_DIR="$users" "$render" "$work/mono.wav" "$work/user.wav" --preset "My Dark" --tail 0 >"$work/log" 2>&1; then
  pass "a user preset by name"
else
  fail "user preset not found: $(cat "$work/log")"
fi

# The renderer reads a file and writes one: it has no use for the system's MIDI inputs and must
# not open them (on Linux, JUCE probes the ALSA sequencer under /dev/snd before it lists them).
if strace -f -qq -e trace=%file -o "$work/trace" "$render" "$work/mono.wav" "$work/trace.wav" --tail 0 >"$work/log" 2>&1; then
  grep -q '"/dev/snd' "$work/trace" && fail "the system's MIDI inputs were opened: $(grep '"/dev/snd' "$work/trace" | head -3)" \
    || pass "no MIDI device opened"
else
  fail "render under strace failed: $(cat "$work/log")"
fi

[ $failures -eq 0 ] && echo "render cli: all checks passed" || { echo "render cli: $failures failure(s)"; exit 1; }
