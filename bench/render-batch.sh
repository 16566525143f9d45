#!/usr/bin/env bash
# The renderer's figures: a batch of 20 one-minute stereo 48 kHz files with --jobs 1 and --jobs 2
# (the speed-up of the second thread), and the speed of one file in multiples of real time for
# "Init" and for the heaviest settings. Takes a few minutes; not part of the test command.
# Usage: bench/render-batch.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
render="$build/vesprel-render"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

heaviest=(--set vesprel=1 --set shimmer=1 --set pulsation=1 --set lowcuton=1 --set highcuton=1 --set fondu=0
          --set lowcuthz=90 --set highcuthz=9000)

# Twenty different minutes: the demo looped, each file starting somewhere else in it.
"$build/vesprel-make-demo" "$work/demo.wav" >/dev/null
mkdir "$work/in"
for i in $(seq -w 1 20); do
  sox -V1 "$work/demo.wav" "$work/in/take$i.wav" repeat 8 trim "0.$((10#$i * 37 % 100))" 60
done

calc() { awk "BEGIN { print $* }"; }
# Wall-clock seconds of a command; its processor time (user + system) is left in $cpu. On a busy
# machine a second job cannot get a second core: the processor time and the load average say so.
seconds() {
  local TIMEFORMAT='%R %U %S' times
  times=$( { time "$@" >/dev/null; } 2>&1 | tail -n 1)
  cpu=$(calc "$(echo "$times" | awk '{ print $2 + $3 }')")
  echo "$times" | awk '{ print $1 }' >"$work/wall"
}

echo "vesprel-render on $(nproc) core(s), load average $(cut -d' ' -f1-3 /proc/loadavg): 20 files of 60 s, stereo, 48 kHz, automatic tail"
seconds "$render" "$work"/in/*.wav --out-dir "$work/out1" --jobs 1 --quiet; t1=$(cat "$work/wall"); cpu1=$cpu
seconds "$render" "$work"/in/*.wav --out-dir "$work/out2" --jobs 2 --quiet; t2=$(cat "$work/wall"); cpu2=$cpu
audio=$(calc "$(for f in "$work"/out1/*.wav; do soxi -V1 -D "$f"; done | paste -sd+)")
printf '  --jobs 1: %6.1f s  (%5.1fx real time over %.0f s of output), %6.1f s of processor time\n' "$t1" "$(calc "$audio / $t1")" "$audio" "$cpu1"
printf '  --jobs 2: %6.1f s  (%5.1fx real time), %6.1f s of processor time\n' "$t2" "$(calc "$audio / $t2")" "$cpu2"
printf '  speed-up with 2 jobs: %.2fx (goal about 1.9x on 2 cores)\n' "$(calc "$t1 / $t2")"
# On a machine busy with other work the wall clock cannot show the second core; the processor
# time can: two jobs doing the same work in the same processor time would be twice as fast alone.
printf '  processor time with 2 jobs: %+.1f%% (speed-up on an idle 2-core machine about %.2fx)\n' \
  "$(calc "($cpu2 / $cpu1 - 1) * 100")" "$(calc "2 * $cpu1 / $cpu2")"

# One file alone (60 s in, no tail, so each run processes the same minute), best of three. The
# first figure is the whole run, preparation included; the second leaves out the fixed start-up
# cost (the time taken for a one-second file); the third counts processor time instead of the
# wall clock, start-up left out, which a busy machine does not distort.
sox -V1 "$work/in/take01.wav" "$work/one-second.wav" trim 0 1
for name in Init heaviest; do
  opts=(--tail 0 --jobs 1 --quiet)
  [ "$name" = heaviest ] && opts+=("${heaviest[@]}")
  best=""; base=""; best_cpu=""; base_cpu=""
  for run in 1 2 3; do
    seconds "$render" "$work/in/take01.wav" "$work/single.wav" "${opts[@]}"; t=$(cat "$work/wall"); c=$cpu
    seconds "$render" "$work/one-second.wav" "$work/short.wav" "${opts[@]}"; s=$(cat "$work/wall"); d=$cpu
    if [ -z "$best" ] || [ "$(calc "$t < $best")" = 1 ]; then best=$t; fi
    if [ -z "$base" ] || [ "$(calc "$s < $base")" = 1 ]; then base=$s; fi
    if [ -z "$best_cpu" ] || [ "$(calc "$c < $best_cpu")" = 1 ]; then best_cpu=$c; fi
    if [ -z "$base_cpu" ] || [ "$(calc "$d < $base_cpu")" = 1 ]; then base_cpu=$d; fi
  done
  printf '  one file, %-8s: %5.1fx real time (%.2f s for 60 s), %5.1fx without the %.2f s start-up; per processor second %5.1fx\n' \
    "$name" "$(calc "60 / $best")" "$best" "$(calc "59 / ($best - $base)")" "$base" "$(calc "59 / ($best_cpu - $base_cpu)")"
done
