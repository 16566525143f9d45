#!/usr/bin/env bash
# A build of the DSP alone needs no window system, web view or audio devices: configured with the
# packages of GTK, WebKit, X11, ALSA and the font libraries hidden from pkg-config, the DSP-only
# configure succeeds while the plug-in configure fails (which shows the hiding works).
# Arguments: SOURCE_DIR JUCE_MODULES_DIR JUCE_CMAKE_UTILS_DIR
set -euo pipefail
source_dir="$1"; modules="$2"; utils="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir "$work/pc"
hidden='^(gtk|gdk|gail|atk|webkit|javascriptcore|x11|xrandr|xinerama|xcursor|xext|xrender|xcomposite|alsa|freetype|fontconfig|cairo|pango|harfbuzz)'
for dir in $(pkg-config --variable pc_path pkg-config | tr ':' ' '); do
  for pc in "$dir"/*.pc; do
    [ -e "$pc" ] || continue
    name="$(basename "$pc")"
    grep -qiE "$hidden" <<< "$name" && continue
    [ -e "$work/pc/$name" ] || ln -s "$pc" "$work/pc/$name"
  done
done

configure() {
  PKG_CONFIG_LIBDIR="$work/pc" PKG_CONFIG_PATH="" cmake -S "$source_dir" -B "$work/build-$1" -G Ninja \
    -DJUCE_MODULES_DIR="$modules" -DJUCE_CMAKE_UTILS_DIR="$utils" -DVESPREL_BUILD_PLUGIN="$1" > "$work/log-$1" 2>&1
}

if ! configure OFF; then
  echo "FAIL: the DSP-only configure needs a hidden package:"; tail -n 20 "$work/log-OFF"; exit 1
fi
echo "ok: the DSP-only configure needs none of GTK, WebKit, X11, ALSA or the font libraries"
if configure ON; then
  echo "FAIL: the plug-in configure succeeded without its window packages: the check hides nothing"; exit 1
fi
echo "ok: the plug-in configure does need them"
