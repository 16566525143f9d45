#!/usr/bin/env bash
# Fetches JUCE 8.0.6 (module tree and CMake helpers) from Debian 13's packages into the project's
# dependency cache, with a private apt configuration, and applies the project's patches to it.
# Debian 12 only ships JUCE 7. Nothing is installed system-wide.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${VESPREL_DEPS_DIR:-$here/.deps}"
version="8.0.6+ds-2"
juce="$deps/juce"
# The stamp names the patches too, so that a new or changed patch fetches and patches afresh.
patches_id=$(cat "$here"/third_party/juce-patches/*.patch | sha256sum | cut -c1-12)
stamp="$juce/.vesprel-ready-$version-$patches_id"

if [ -f "$stamp" ]; then
  exit 0
fi

apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/etc/preferences.d" "$deps/debs"

# The archive address is the machine's own: the first Debian mirror its apt configuration names.
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($i !~ /security/) { print $i; exit } else break } }' /etc/apt/sources.list)
fi
if [ -z "$mirror" ]; then
  echo "[fetch-juce] no Debian archive address found in the machine's apt configuration" >&2
  exit 1
fi

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb [signed-by=$keyring] $mirror trixie main" > "$apt_dir/etc/sources.list"

aptopts=(
  -o "Dir::Etc::sourcelist=$apt_dir/etc/sources.list"
  -o "Dir::Etc::sourceparts=-"
  -o "Dir::Etc::preferencesparts=$apt_dir/etc/preferences.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache::archives=$apt_dir/archives"
  -o "Dir::Cache=$apt_dir"
  -o "APT::Architecture=amd64"
  -o "Debug::NoLocking=1"
)

echo "[fetch-juce] reading the trixie package lists"
apt-get "${aptopts[@]}" -q update >/dev/null
(cd "$deps/debs" && apt-get "${aptopts[@]}" -q download \
    "juce-modules-source-data=$version" "juce-modules-source=$version")

rm -rf "$juce.tmp"
mkdir -p "$juce.tmp"
for deb in "$deps/debs"/juce-modules-source-data_*.deb "$deps/debs"/juce-modules-source_*.deb; do
  dpkg -x "$deb" "$juce.tmp"
done

for p in "$here"/third_party/juce-patches/*.patch; do
  [ -f "$p" ] || continue
  echo "[fetch-juce] applying $(basename "$p")"
  patch -d "$juce.tmp/usr/share/juce/modules" -p1 --binary --quiet --no-backup-if-mismatch < "$p"
done

rm -rf "$juce"
mv "$juce.tmp" "$juce"
touch "$stamp"
echo "[fetch-juce] JUCE $version ready in $juce"
