#!/usr/bin/env bash
# Installs the built plug-ins and programs with the build's own install rules (cmake --install).
#   scripts/install.sh              for the current user: ~/.vst3, ~/.lv2, ~/.local/bin, ~/.local/share
#   scripts/install.sh --prefix P   the system layout under P: P/lib/vst3, P/lib/lv2, P/bin, P/share
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VESPREL_BUILD_DIR:-$here/build}"

if [ "${1:-}" = "--prefix" ]; then
  exec cmake --install "$build" --prefix "${2:?--prefix needs a folder}"
fi

# For the user, the installation is staged first, then each part moved to where hosts and the
# desktop look for a user's own plug-ins and programs.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
from="$stage/usr"
vst3="$HOME/.vst3"; lv2="$HOME/.lv2"; bin="$HOME/.local/bin"; share="$HOME/.local/share"
mkdir -p "$vst3" "$lv2" "$bin" "$share/applications" "$share/icons/hicolor/scalable/apps" "$share/man/man1"

# Each bundle is copied beside its destination first and then renamed over it, so a host that
# scans while we install never sees half a bundle.
replace_dir() {
  local from="$1" to="$2"
  rm -rf "$to.installing"
  cp -a "$from" "$to.installing"
  rm -rf "$to.previous"
  [ -e "$to" ] && mv "$to" "$to.previous"
  mv "$to.installing" "$to"
  rm -rf "$to.previous"
}
replace_file() {
  install -m "$3" "$1" "$2.installing"
  mv -f "$2.installing" "$2"
}

replace_dir "$(find "$from" -type d -name Vesprel.vst3 -print -quit)" "$vst3/Vesprel.vst3"
replace_dir "$(find "$from" -type d -name Vesprel.lv2 -print -quit)" "$lv2/Vesprel.lv2"
replace_file "$from/bin/Vesprel" "$bin/Vesprel" 755
replace_file "$from/bin/vesprel-render" "$bin/vesprel-render" 755
replace_file "$from/share/applications/vesprel.desktop" "$share/applications/vesprel.desktop" 644
replace_file "$from/share/icons/hicolor/scalable/apps/vesprel.svg" "$share/icons/hicolor/scalable/apps/vesprel.svg" 644
for page in "$from"/share/man/man1/*.1; do
  replace_file "$page" "$share/man/man1/$(basename "$page")" 644
done

echo "installed: $vst3/Vesprel.vst3"
echo "installed: $lv2/Vesprel.lv2"
echo "installed: $bin/Vesprel (standalone) and $bin/vesprel-render, with a desktop entry and manual pages"
