#!/usr/bin/env bash
# vesprel-render on the command line: formats, the automatic tail, batches, progress, the other
# requests and every error case.
# Arguments: VESPREL_RENDER MAKE_DEMO
set -uo pipefail
render="$1"; make_demo="$2"
check="$(dirname "${BASH_SOURCE[0]}")/audio-check.py"
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0
pass() { echo "  PASS: $1"; }
fail() { echo "  FAIL: $1"; failures=$((failures + 1)); }
soxi() { command soxi -V1 "$@"; }
frames_of() { soxi -s "$1"; }

"$make_demo" "$work/demo.wav" >/dev/null || { echo "cannot make the demo"; exit 1; }
in_frames=$(frames_of "$work/demo.wav")

# Round trip: same rate and channels, input length plus the tail, 32-bit float WAV by default.
if "$render" "$work/demo.wav" "$work/out.wav" --tail 1.5 >"$work/log" 2>&1; then
  out_frames=$(frames_of "$work/out.wav")
  [ "$out_frames" -eq $((in_frames + 72000)) ] && pass "length = input + 1.5 s tail ($out_frames)" \
    || fail "length $out_frames, expected $((in_frames + 72000))"
  [ "$(soxi -r "$work/out.wav")" = "$(soxi -r "$work/demo.wav")" ] && pass "sample rate kept" || fail "sample rate"
  [ "$(soxi -c "$work/out.wav")" = 2 ] && pass "channels kept" || fail "channels"
  [ "$(soxi -e "$work/out.wav")" = "Floating Point PCM" ] && pass "32-bit float by default" || fail "encoding $(soxi -e "$work/out.wav")"
else
  fail "round trip failed: $(cat "$work/log")"
fi

# Formats: every kind of input the library reads, written as WAV or FLAC by extension or --format.
sox "$work/demo.wav" "$work/in.flac" trim 0 2
sox "$work/demo.wav" "$work/in.ogg" trim 0 2
sox "$work/demo.wav" "$work/in.aiff" trim 0 2
sox "$work/demo.wav" -r 44100 -b 16 "$work/in-mono.wav" remix 1 trim 0 1.5
python3 "$check" encode "$work/in.mp3" 1
python3 "$check" encode "$work/in.opus" 1
# input | output | options | encoding (soxi -e) | bits | frames (without the 0.5 s tail) | channels
while IFS='|' read -r input output options encoding bits frames channels; do
  rm -f "$work/$output"
  read -r -a opts <<<"$options"
  case "$input" in *.mp3) rate=44100 ;; *.opus) rate=48000 ;; *) rate=$(soxi -r "$work/$input") ;; esac
  if "$render" "$work/$input" "$work/$output" --tail 0.5 "${opts[@]}" >"$work/log" 2>&1; then
    want_frames=$((frames + rate / 2))
    got="$(soxi -e "$work/$output") $(soxi -b "$work/$output") $(frames_of "$work/$output") $(soxi -c "$work/$output") $(soxi -r "$work/$output")"
    [ "$got" = "$encoding $bits $want_frames $channels $rate" ] && pass "$input -> $output ${options:-(defaults)}: $got" \
      || fail "$input -> $output $options: got $got, expected $encoding $bits $want_frames $channels $rate"
  else
    fail "$input -> $output $options failed: $(cat "$work/log")"
  fi
done <<'ROWS'
in.flac|out-flac.flac||FLAC|24|96000|2
in.ogg|out-ogg.flac|--bits 16|FLAC|16|96000|2
in.aiff|out-aiff.wav|--bits 24|Signed Integer PCM|24|96000|2
in-mono.wav|out-mono.wav|--bits 16|Signed Integer PCM|16|66150|1
in.mp3|out-mp3.out|--format wav|Floating Point PCM|32|44100|2
in.opus|out-opus.wav||Floating Point PCM|32|48000|2
ROWS

# FLAC and Ogg in, FLAC out: the same samples as the same sound read from WAV and written as WAV.
sox "$work/in.flac" -e floating-point -b 32 "$work/in-flac.wav"
sox "$work/in.ogg" -e floating-point -b 32 "$work/in-ogg.wav"
# (sox decodes Vorbis to 16-bit samples, hence the wider tolerance for Ogg.)
for kind in flac:1e-5 ogg:1e-4; do
  tolerance="${kind#*:}"; kind="${kind%%:*}"
  if "$render" "$work/in.$kind" "$work/rt-$kind.flac" --tail 1 >"$work/log" 2>&1 \
     && "$render" "$work/in-$kind.wav" "$work/rt-$kind.wav" --tail 1 >>"$work/log" 2>&1 \
     && python3 "$check" same "$work/rt-$kind.flac" "$work/rt-$kind.wav" "$tolerance" >"$work/cmp" 2>&1; then
    pass "$kind in, FLAC out: the WAV round trip's samples$(cat "$work/cmp")"
  else
    fail "$kind in, FLAC out: $(cat "$work/log" "$work/cmp")"
  fi
done

# The automatic tail (the default) ends a second after the output falls below -90 dBFS for
# good, and cuts nothing that a 60 s tail keeps; a silent input gets no tail at all.
# Init, and the heaviest settings (the shimmer's feedback rings longest).
for settings in "" "--set vesprel=1 --set shimmer=1 --set pulsation=1 --set lowcuton=1 --set highcuton=1 --set fondu=0"; do
  read -r -a opts <<<"$settings"
  if "$render" "$work/demo.wav" "$work/auto.wav" "${opts[@]}" >"$work/log" 2>&1 \
     && "$render" "$work/demo.wav" "$work/long.wav" --tail 60 "${opts[@]}" >>"$work/log" 2>&1 \
     && python3 "$check" tail "$work/auto.wav" "$work/long.wav" >"$work/cmp" 2>&1; then
    pass "automatic tail ${settings:-(Init)}$(cat "$work/cmp")"
  else
    fail "automatic tail ${settings:-(Init)}: $(cat "$work/log" "$work/cmp")"
  fi
done
sox -n -r 48000 -c 2 "$work/silence.wav" trim 0 3
if "$render" "$work/silence.wav" "$work/silence-out.wav" --tail auto >"$work/log" 2>&1 \
   && [ "$(frames_of "$work/silence-out.wav")" -eq 144000 ]; then
  pass "silent input: no automatic tail"
else
  fail "silent input: $(frames_of "$work/silence-out.wav" 2>&1) frames, $(cat "$work/log")"
fi

# A batch: inputs of different rates and channel counts, one of them not audio, two at a time.
# Each output has the samples of its single-file render; the bad one fails alone and the exit says so.
printf 'RIFF\x24\x00\x00\x00WAVEjunk' > "$work/corrupt.wav"
"$render" "$work/in-mono.wav" "$work/in.flac" "$work/corrupt.wav" --out-dir "$work/batch" --jobs 2 --tail 1 \
  >"$work/batch.out" 2>"$work/batch.err"
rc=$?
[ $rc -ne 0 ] && pass "batch with a bad input exits $rc" || fail "batch with a bad input exited 0"
[ "$(grep -c '^rendered ' "$work/batch.out")" = 2 ] && grep -q '^2 of 3 files rendered, 1 failed$' "$work/batch.out" \
  && pass "a summary line per file and one for the batch" || fail "batch summary: $(cat "$work/batch.out")"
grep -q "cannot read input file.*corrupt.wav" "$work/batch.err" && [ "$(wc -l <"$work/batch.err")" = 1 ] \
  && pass "one clear error for the bad input" || fail "batch errors: $(cat "$work/batch.err")"
[ "$(ls "$work/batch")" = "$(printf 'in-mono.wav\nin.wav')" ] && pass "one output per good input" \
  || fail "batch folder holds: $(ls -a "$work/batch")"
for name in in-mono:in-mono.wav in:in.flac; do
  "$render" "$work/${name#*:}" "$work/single-${name%%:*}.wav" --tail 1 >"$work/log" 2>&1
  python3 "$check" same "$work/batch/${name%%:*}.wav" "$work/single-${name%%:*}.wav" >"$work/cmp" 2>&1 \
    && pass "batch output ${name%%:*}.wav = its single render$(cat "$work/cmp")" \
    || fail "batch output ${name%%:*}.wav: $(cat "$work/log" "$work/cmp")"
done
"$render" "$work/in-mono.wav" --out-dir "$work/batch-flac" --format flac --bits 16 --tail 0 >"$work/log" 2>&1 \
  && [ "$(soxi -t "$work/batch-flac/in-mono.flac")" = flac ] && [ "$(soxi -b "$work/batch-flac/in-mono.flac")" = 16 ] \
  && pass "--out-dir made, --format flac --bits 16" || fail "batch to FLAC: $(cat "$work/log")"

# Progress: lines with percent, speed and time left on a terminal's standard error; nothing when
# standard error is not a terminal, nor with --quiet.
progress_shown() { grep -q '%.*real time.*left' "$1"; }
script -qec "'$render' '$work/demo.wav' '$work/p1.wav' --tail 30" /dev/null >"$work/tty.log" 2>&1
progress_shown "$work/tty.log" && pass "progress on a terminal" || fail "no progress on a terminal: $(cat -v "$work/tty.log")"
script -qec "'$render' '$work/demo.wav' '$work/p2.wav' --tail 30 2>'$work/stderr.log'" /dev/null >"$work/tty2.log" 2>&1
if ! progress_shown "$work/stderr.log" && ! progress_shown "$work/tty2.log" && ! grep -q $'\e' "$work/stderr.log"; then
  pass "no progress when standard error is not a terminal"
else
  fail "progress written to a file: $(cat -v "$work/stderr.log")"
fi
script -qec "'$render' '$work/demo.wav' '$work/p3.wav' --tail 30 --quiet" /dev/null >"$work/tty3.log" 2>&1
progress_shown "$work/tty3.log" && fail "--quiet still shows progress" || pass "--quiet"

# Errors: a message, a non-zero exit, and no output file left behind.
printf 'not audio' > "$work/text.wav"
: > "$work/empty.wav"
head -c 200000 "$work/demo.wav" > "$work/cut.wav"
head -c 40000 "$work/in.flac" > "$work/cut.flac"
head -c $(($(stat -c %s "$work/in.ogg") / 2)) "$work/in.ogg" > "$work/cut.ogg"
check_error() {
  local expected="$1"; shift
  local out="$work/error-out.wav"
  rm -f "$out"
  "$render" "$@" >"$work/log" 2>&1
  local rc=$?
  if [ $rc -ne 0 ] && grep -q -- "$expected" "$work/log" && [ ! -e "$out" ] && [ -z "$(ls "$work" | grep -E '^\.?error-out.*tmp|^error-out\.wav\.|^error-out_')" ]; then
    pass "error '$expected' (exit $rc)"
  else
    fail "expected error '$expected', got exit $rc: $(cat "$work/log")"
  fi
}
check_error "cannot read input file (it does not exist): $work/missing.wav" "$work/missing.wav" "$work/error-out.wav"
check_error "cannot read input file (not a readable audio file): $work/text.wav" "$work/text.wav" "$work/error-out.wav"
check_error "cannot read input file (not a readable audio file): $work/empty.wav" "$work/empty.wav" "$work/error-out.wav"
check_error "cannot read input file (it is truncated): $work/cut.wav" "$work/cut.wav" "$work/error-out.wav"
check_error "cannot read input file (it is truncated or damaged): $work/cut.flac" "$work/cut.flac" "$work/error-out.wav"
check_error "cannot read input file (it is truncated): $work/cut.ogg" "$work/cut.ogg" "$work/error-out.wav"
sox -n -r 48000 -c 4 "$work/quad.wav" trim 0 0.5
check_error "input has 4 channels; Vesprel takes mono or stereo: $work/quad.wav" "$work/quad.wav" "$work/error-out.wav"
check_error "unknown parameter: volume" "$work/demo.wav" "$work/error-out.wav" --set volume=1
check_error "unknown preset: Nowhere" "$work/demo.wav" "$work/error-out.wav" --preset Nowhere
check_error "is not a number" "$work/demo.wav" "$work/error-out.wav" --set mix=loud
check_error "is out of range" "$work/demo.wav" "$work/error-out.wav" --set mix=1.5
check_error "expected an input and an output" "$work/demo.wav"
check_error "several inputs need --out-dir" "$work/demo.wav" "$work/in.flac" "$work/error-out.wav"
check_error "cannot tell the output format" "$work/demo.wav" "$work/error-out.mp3"
check_error "--bits 32 is floating point" "$work/demo.wav" "$work/error-out.wav" --format flac --bits 32
check_error "cannot write output file" "$work/demo.wav" "$work/no/such/folder/out.wav"
chmod 500 "$work" 2>/dev/null
if [ "$(id -u)" -ne 0 ]; then
  check_error "cannot write output file" "$work/demo.wav" "$work/error-out.wav"
fi
chmod 700 "$work"

# A render that is stopped (Ctrl-C, a kill) leaves neither an output nor its temporary file.
mkdir "$work/stopped"
"$render" "$work/demo.wav" "$work/stopped/out.wav" --tail 600 >"$work/log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do [ -n "$(ls -A "$work/stopped")" ] && break; sleep 0.1; done
sleep 0.5
kill -TERM $pid
wait $pid
rc=$?
if [ $rc -ne 0 ] && [ -z "$(ls -A "$work/stopped")" ] && grep -q "interrupted, nothing written" "$work/log"; then
  pass "a stopped render cleans up (exit $rc)"
else
  fail "stopped render: exit $rc, left $(ls -A "$work/stopped"), $(cat "$work/log")"
fi

# An existing output survives a failed render untouched.
echo "precious" > "$work/keep.wav"
"$render" "$work/demo.wav" "$work/keep.wav" --set mix=2 >/dev/null 2>&1
[ "$(cat "$work/keep.wav")" = "precious" ] && pass "a failed render leaves an existing output alone" || fail "existing output was touched"

# A preset from the user's presets file is found by name, as in the plug-in, and listed after
# the factory's.
users="$work/user-data"; mkdir -p "$users"
printf '{\r\n  "My Dark": {"vesprel": 0.2, "mix": 0.3}\r\n}\r\n' > "$users/UserPresets.json"
if VESPREL_USER_DATA_DIR="$users" "$render" "$work/in-mono.wav" "$work/user.wav" --preset "My Dark" --tail 0 >"$work/log" 2>&1; then
  pass "a user preset by name"
else
  fail "user preset not found: $(cat "$work/log")"
fi
VESPREL_USER_DATA_DIR="$users" "$render" --list-presets >"$work/list" 2>&1
[ "$(head -n 1 "$work/list")" = Init ] && [ "$(tail -n 1 "$work/list")" = "My Dark" ] && [ "$(wc -l <"$work/list")" = 9 ] \
  && pass "--list-presets: factory, then the user's" || fail "--list-presets: $(cat "$work/list")"
"$render" --version | grep -qE '^vesprel-render [0-9]+\.[0-9]+\.[0-9]+$' && pass "--version" || fail "--version: $("$render" --version)"
# The help and the manual page name the same options.
manual="$(dirname "${BASH_SOURCE[0]}")/../../docs/vesprel-render.1"
missing=""
for option in $("$render" --help | grep -oE -- '--[a-z-]+' | sort -u); do
  grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$manual" || missing="$missing $option"
done
[ -z "$missing" ] && "$render" --help | grep -q -- "--out-dir DIR" && pass "--help, and the manual page names every option" \
  || fail "options missing from the manual page:$missing"

# The renderer reads a file and writes one: it has no use for the system's MIDI inputs and must
# not open them (on Linux, JUCE probes the ALSA sequencer under /dev/snd before it lists them).
if strace -f -qq -e trace=%file -o "$work/trace" "$render" "$work/in-mono.wav" "$work/trace.wav" --tail 0 >"$work/log" 2>&1; then
  grep -q '"/dev/snd' "$work/trace" && fail "the system's MIDI inputs were opened: $(grep '"/dev/snd' "$work/trace" | head -3)" \
    || pass "no MIDI device opened"
else
  fail "render under strace failed: $(cat "$work/log")"
fi

[ $failures -eq 0 ] && echo "render cli: all checks passed" || { echo "render cli: $failures failure(s)"; exit 1; }
