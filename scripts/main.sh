#!/usr/bin/env bash
# The main job: set up, build what it installs and renders (no tests, no test host), install the
# plug-ins for the current user and render the demo.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VESPREL_BUILD_DIR:-$here/build}"
out="$here/out"

"$here/scripts/setup.sh"
"$here/scripts/build.sh" vesprel_main
"$here/scripts/install.sh"

mkdir -p "$out"
"$build/vesprel-make-demo" "$out/demo-input.wav" >/dev/null
"$build/vesprel-render" "$out/demo-input.wav" "$out/demo-vesprel.wav"

# Spectrograms of the input and the output, one above the other on one time axis: the input is
# padded with silence to the output's length (the output goes on for its tail).
pad=$(python3 -c "import sys; print(max(0.0, float(sys.argv[2]) - float(sys.argv[1])))" \
        "$(soxi -V1 -D "$out/demo-input.wav")" "$(soxi -V1 -D "$out/demo-vesprel.wav")")
sox "$out/demo-input.wav" -n remix - pad 0 "$pad" spectrogram -x 1200 -y 300 -t "demo input" -o "$out/.spectrogram-input.png"
sox -V1 "$out/demo-vesprel.wav" -n remix - spectrogram -x 1200 -y 300 -t "through Vesprel (Init)" -o "$out/.spectrogram-output.png"
convert "$out/.spectrogram-input.png" "$out/.spectrogram-output.png" -append "$out/demo-spectrogram.png"
rm -f "$out/.spectrogram-input.png" "$out/.spectrogram-output.png"

echo
echo "demo input:   $out/demo-input.wav"
echo "demo output:  $out/demo-vesprel.wav"
echo "spectrograms: $out/demo-spectrogram.png (input above, output below)"
