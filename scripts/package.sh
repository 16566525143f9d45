#!/usr/bin/env bash
# Builds the Debian package out/vesprel_<version>_<arch>.deb: the plug-ins and programs built in
# ./build, installed with `cmake --install` into a staging root, with the shared libraries they
# need found by dpkg-shlibdeps. GTK and WebKit are opened at run time by the editor, so they are
# named by hand. VESPREL_PACKAGE_DIR changes the output folder; VESPREL_PACKAGE_NO_BUILD=1 packs
# what is already built.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VESPREL_BUILD_DIR:-$here/build}"
out="${VESPREL_PACKAGE_DIR:-$here/out}"

if [ "${VESPREL_PACKAGE_NO_BUILD:-0}" != 1 ]; then
  "$here/scripts/build.sh" vesprel_main
fi
control_template="$build/packaging/control"
[ -f "$control_template" ] || { echo "package: $control_template missing: configure the build first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"

DESTDIR="$stage" cmake --install "$build" --prefix /usr --strip >/dev/null

# What Debian expects beside the files: compressed manual pages, a copyright file.
gzip -9n "$stage"/usr/share/man/man1/*.1
doc="$stage/usr/share/doc/vesprel"
cat > "$doc/copyright" <<'COPYRIGHT'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Vesprel

Files: *
Copyright: Quellmark
License: AGPL-3.0-or-later
 The full text is in /usr/share/doc/vesprel/LICENSE.

Files: JUCE modules compiled into the plug-ins and programs
Copyright: Raw Material Software Limited
License: AGPL-3
 The full text is in /usr/share/doc/vesprel/LICENSE.

Files: the Jost and Inter fonts embedded in the editor's page
Copyright: The Jost Project Authors; The Inter Project Authors
License: OFL-1.1
 The full texts are in /usr/share/doc/vesprel/fonts/.
COPYRIGHT

# Shared libraries: dpkg-shlibdeps reads a control file in the folder it runs from.
mkdir -p "$work/shlibs/debian"
printf 'Source: vesprel\n\nPackage: vesprel\nArchitecture: any\n' > "$work/shlibs/debian/control"
mapfile -t elves < <(find "$stage" -type f \( -name '*.so' -o -perm -u+x \) -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${elves[@]/#/-e}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

arch="$(dpkg --print-architecture)"
size="$(du -sk --apparent-size "$stage/usr" | cut -f1)"
version="$(sed -n 's/^Version: //p' "$control_template")"
mkdir -p "$stage/DEBIAN"
sed -e "s|{{SHLIBS}}|$shlibs|" -e "s|{{SIZE}}|$size|" -e "s|{{ARCH}}|$arch|" \
    "$control_template" > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"

mkdir -p "$out"
deb="$out/vesprel_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb.partial" >/dev/null
mv -f "$deb.partial" "$deb"
echo "package: $deb"
