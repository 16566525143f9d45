#!/usr/bin/env bash
# The Debian package: builds it from the build folder, checks its control fields and file list,
# unpacks it into a scratch folder and loads the unpacked LV2 in lv2info and both plug-ins in
# JUCE's hosting, then installs, upgrades over itself and removes it with dpkg in a scratch root
# (its own database, never the machine's) and checks that nothing is left behind.
# Arguments: PACKAGE_SCRIPT BUILD_DIR VERSION LV2_URI TESTHOST LV2INFO_TEST
set -euo pipefail
package_script="$1"; build="$2"; version="$3"; uri="$4"; testhost="$5"; lv2info_test="$6"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

VESPREL_BUILD_DIR="$build" VESPREL_PACKAGE_DIR="$work/out" VESPREL_PACKAGE_NO_BUILD=1 "$package_script"
arch="$(dpkg --print-architecture)"
deb="$work/out/vesprel_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb"

# ---- control fields: field, then a pattern its value must match ----------------------------------
while IFS='|' read -r field pattern; do
  value="$(dpkg-deb -f "$deb" "$field")"
  grep -qE "$pattern" <<< "$value" || fail "$field is '$value', expected /$pattern/"
  echo "ok: $field: $value"
done <<FIELDS
Package|^vesprel$
Version|^${version//./\\.}$
Architecture|^${arch}$
Section|^sound$
Maintainer|^.+ <.+@.+>$
Installed-Size|^[0-9]+$
Depends|(^|, )libc6 \(>= [0-9.]+\)
Depends|(^|, )libasound2[^,]* \(>= [0-9.]+\)
Depends|(^|, )libcurl3-gnutls \(>= [0-9.~]+\)
Depends|(^|, )libwebkit2gtk-4\.1-0(,|$)
Description|^ambient layer
FIELDS

# ---- file list ---------------------------------------------------------------------------------
dpkg-deb -c "$deb" | awk '{ print $6 }' > "$work/files"
while read -r path; do
  grep -qxF "./$path" "$work/files" || fail "the package lacks /$path"
done <<FILES
usr/lib/vst3/Vesprel.vst3/Contents/x86_64-linux/Vesprel.so
usr/lib/vst3/Vesprel.vst3/Contents/Resources/moduleinfo.json
usr/lib/lv2/Vesprel.lv2/Vesprel.so
usr/lib/lv2/Vesprel.lv2/manifest.ttl
usr/lib/lv2/Vesprel.lv2/dsp.ttl
usr/bin/Vesprel
usr/bin/vesprel-render
usr/share/applications/vesprel.desktop
usr/share/icons/hicolor/scalable/apps/vesprel.svg
usr/share/man/man1/Vesprel.1.gz
usr/share/man/man1/vesprel-render.1.gz
usr/share/doc/vesprel/copyright
usr/share/doc/vesprel/LICENSE
usr/share/doc/vesprel/CHANGELOG.md
usr/share/doc/vesprel/README.md
usr/share/doc/vesprel/fonts/Jost-OFL.txt
usr/share/doc/vesprel/fonts/Inter-OFL.txt
FILES
outside="$(grep -v '^\./usr/' "$work/files" | grep -vx '\./' || true)"
[ -z "$outside" ] || fail "files outside /usr: $outside"
echo "ok: $(grep -c '[^/]$' "$work/files") files, all under /usr"

# ---- manual pages: the version of the control fields in their title line ------------------------
for page in Vesprel vesprel-render; do
  title="$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/share/man/man1/$page.1.gz" | gzip -dc | head -n 1)"
  grep -qE "^\.TH [A-Z-]+ 1 \"[0-9]+\" \"Vesprel ${version//./\\.}\" " <<< "$title" || fail "$page.1 title: $title"
  echo "ok: $page.1: $title"
done

# ---- unpacked: the hosts load the plug-ins from there ----------------------------------------------
mkdir "$work/unpacked" "$work/home"
dpkg-deb -x "$deb" "$work/unpacked"
"$lv2info_test" "$work/unpacked/usr/lib/lv2/Vesprel.lv2" "$uri"
HOME="$work/home" "$testhost" check "$work/unpacked/usr/lib/vst3/Vesprel.vst3"
HOME="$work/home" "$testhost" check "$work/unpacked/usr/lib/lv2/Vesprel.lv2"
"$work/unpacked/usr/bin/vesprel-render" --help | grep -q '^usage: vesprel-render' || fail "the unpacked renderer does not run"

# ---- dpkg in a scratch root: install, upgrade over itself, remove ----------------------------------
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status"
dpkg_root() {
  # The scratch root holds none of the package's dependencies; the real root is never touched.
  local extra=()
  [ "$(id -u)" -eq 0 ] || extra=(--force-not-root)
  dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-depends --force-script-chrootless "${extra[@]}" "$@"
}
dpkg_root -i "$deb" >/dev/null
[ "$(dpkg-query --root="$root" -W -f '${Status} ${Version}' vesprel)" = "install ok installed $version" ] \
  || fail "not installed in the scratch root"
[ -f "$root/usr/lib/lv2/Vesprel.lv2/Vesprel.so" ] || fail "installed without its LV2"
dpkg_root -i "$deb" >/dev/null
[ "$(dpkg-query --root="$root" -W -f '${Status}' vesprel)" = "install ok installed" ] || fail "upgrade over itself"
dpkg_root --purge vesprel >/dev/null
left="$(cd "$root" && find . -mindepth 1 -not -path './var*' | sort)"
[ -z "$left" ] || fail "left behind after removal: $left"
echo "ok: installed, upgraded over itself and removed in a scratch root; nothing left"
echo "package: all checks passed"
