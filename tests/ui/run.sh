#!/usr/bin/env bash
# Runs every test of the editor page in headless Chromium. Exits non-zero on any failure.
# Screenshots land in tests/ui/artifacts/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/@fontsource/jost ] || [ ! -d node_modules/@fontsource/inter ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
mkdir -p tests/ui/artifacts
if [ "$#" -gt 0 ]; then fichiers=("$@"); else fichiers=(tests/ui/*.test.mjs); fi
exec node --test --test-concurrency=1 "${fichiers[@]}"
