#!/usr/bin/env bash
# The built VST3 and LV2 in JUCE's own plug-in hosting: load, parameters, latency, audio, state,
# and a render of the demo through each bundle, compared with vesprel-render's.
# Arguments: TESTHOST VST3_BUNDLE LV2_BUNDLE VESPREL_RENDER MAKE_DEMO
set -euo pipefail
testhost="$1"; vst3="$2"; lv2="$3"; render="$4"; make_demo="$5"
expected_latency="${VESPREL_EXPECTED_LATENCY:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# JUCE's LV2 hosting also reads the user's ~/.lv2: an installed copy with the same URI would
# stand in for the bundle under test. The hosts here get a home of their own.
mkdir "$work/home"
export HOME="$work/home"

expect=()
[ -n "$expected_latency" ] && expect=(--expect-latency "$expected_latency")

"$testhost" check "$vst3" "${expect[@]}"
"$testhost" check "$lv2" "${expect[@]}"

"$make_demo" "$work/demo.wav" >/dev/null

# Two settings: a factory preset with a skewed parameter moved (LV2 hosts carry plain values),
# and the heaviest sound (every stage running, both cut-offs moved), at two block sizes.
# Each bundle's render must give vesprel-render's samples. The tolerance is float rounding:
# FFTW measures its transforms in each process and may pick different algorithms, which round
# differently (about 1e-7 here).
compare() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys, struct, array
def read(path):
    with open(path, 'rb') as fh:
        data = fh.read()
    # minimal RIFF reader for 32-bit float WAV (format 3 or extensible)
    pos = 12; fmt = None; samples = None
    while pos < len(data):
        cid = data[pos:pos+4]; size = struct.unpack('<I', data[pos+4:pos+8])[0]
        body = data[pos+8:pos+8+size]
        if cid == b'fmt ': fmt = struct.unpack('<HHIIHH', body[:16])
        if cid == b'data':
            samples = array.array('f'); samples.frombytes(body)
        pos += 8 + size + (size & 1)
    return fmt, samples
fa, a = read(sys.argv[1]); fb, b = read(sys.argv[2])
assert fa[1:3] == fb[1:3], f"format differs: {fa} vs {fb}"
assert len(a) == len(b), f"length differs: {len(a)} vs {len(b)}"
worst = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
loudest = max((abs(x) for x in a), default=0.0)
print(f"  {sys.argv[3]}: {len(a) // fa[1]} frames, peak {loudest:.3f}, largest difference from vesprel-render {worst:.3g}")
assert loudest > 0.01, "silent render"
assert worst <= 1e-5, "render through the host differs from vesprel-render"
PY
}

n=0
for settings in "--preset Halo --set lowcuthz=200 --tail 2 --block 480" \
                "--set vesprel=1 --set shimmer=1 --set pulsation=1 --set lowcuton=1 --set highcuton=1 --set fondu=0 --set lowcuthz=90 --set highcuthz=9000 --tail 2 --block 256"; do
  n=$((n + 1))
  read -r -a args <<<"$settings"
  echo "settings $n: $settings"
  "$render" "$work/demo.wav" "$work/render$n.wav" "${args[@]}"
  for f in vst3 lv2; do
    bundle="$vst3"; [ "$f" = lv2 ] && bundle="$lv2"
    "$testhost" render "$bundle" "$work/demo.wav" "$work/$f$n.wav" "${args[@]}"
    compare "$work/render$n.wav" "$work/$f$n.wav" "$f"
  done
done
echo "juce hosting: all checks passed"
