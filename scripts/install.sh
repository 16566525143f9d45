#!/usr/bin/env bash
# Installs the built plug-ins and programs.
#   scripts/install.sh              for the current user: ~/.vst3, ~/.lv2, ~/.local/bin
#   scripts/install.sh --prefix P   system layout under P: P/lib/vst3, P/lib/lv2, P/bin
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VESPREL_BUILD_DIR:-$here/build}"

if [ "${1:-}" = "--prefix" ]; then
  prefix="${2:?--prefix needs a folder}"
  vst3="$prefix/lib/vst3"; lv2="$prefix/lib/lv2"; bin="$prefix/bin"
else
  vst3="$HOME/.vst3"; lv2="$HOME/.lv2"; bin="$HOME/.local/bin"
fi
mkdir -p "$vst3" "$lv2" "$bin"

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
  install -m 755 "$1" "$2.installing"
  mv -f "$2.installing" "$2"
}

replace_dir "$build/plugins/Vesprel.vst3" "$vst3/Vesprel.vst3"
replace_dir "$build/plugins/Vesprel.lv2" "$lv2/Vesprel.lv2"
replace_file "$build/plugins/Standalone/Vesprel" "$bin/Vesprel"
replace_file "$build/vesprel-render" "$bin/vesprel-render"

echo "installed: $vst3/Vesprel.vst3"
echo "installed: $lv2/Vesprel.lv2"
echo "installed: $bin/Vesprel (standalone) and $bin/vesprel-render"
