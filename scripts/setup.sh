#!/usr/bin/env bash
# Installs everything Vesprel needs to build and test on Debian 12, then fetches JUCE 8.
# Idempotent: run it as often as you like; it only does what is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${VESPREL_DEPS_DIR:-$here/.deps}"

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates curl clang-format
  libgtest-dev libgmock-dev
  libfftw3-dev libfftw3-single3 libzita-convolver-dev
  libasound2-dev libjack-jackd2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxrender-dev libxcomposite-dev
  libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
  libcurl4-gnutls-dev
  libsndfile1-dev
  lilv-utils jalv jackd2 xvfb xauth x11-utils imagemagick sox strace
  chromium
)
# Node.js and npm: the machine's own when present (a newer one may already be installed),
# otherwise Debian's.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[setup] installing: ${missing[*]}"
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # jackd2 asks about real-time priority: answer no without a prompt
  echo "jackd2 jackd/tweak_rt_limits boolean false" | sudo_if_needed debconf-set-selections
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

"$here/scripts/fetch-juce.sh"

if [ -f "$here/package.json" ] && [ ! -d "$here/node_modules/playwright-core" -o "$here/package.json" -nt "$here/node_modules/.package-lock.json" ]; then
  echo "[setup] installing the page's npm packages"
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
echo "[setup] done"
