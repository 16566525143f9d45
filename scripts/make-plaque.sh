#!/usr/bin/env bash
# Makes the page's paper texture, source/ui/plaque.jpg: a grey paper look
# (slow cloudy fibres, a fine grain and a few long fibres), reproducible from
# fixed seeds. Needs ImageMagick's `convert`. Run it again only to change the look.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$here/source/ui/plaque.jpg}"
w=660 h=1140
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

# large soft clouds of pulp
convert -size ${w}x${h} -seed 11 plasma:grey70-grey80 -colorspace Gray -blur 0x14 "$tmp/nuages.png"
# fine grain
convert -size ${w}x${h} -seed 23 xc:grey50 +noise Gaussian -colorspace Gray -blur 0x0.7 "$tmp/grain.png"
# long fibres: stretched noise, mostly horizontal
convert -size $((w/4))x${h} -seed 37 xc:grey50 +noise Random -colorspace Gray \
        -blur 0x1 -resize ${w}x${h}\! -level 35%,65% "$tmp/fibres.png"

convert "$tmp/nuages.png" \
        \( "$tmp/grain.png" -level 5%,95% \) -compose SoftLight -composite \
        \( "$tmp/fibres.png" -evaluate Multiply 0.25 -evaluate Add 37.5% \) -compose Overlay -composite \
        -level 4%,100% -strip -interlace none -sampling-factor 4:2:0 -quality 80 "$out"
echo "wrote $out ($(stat -c %s "$out") bytes)"
