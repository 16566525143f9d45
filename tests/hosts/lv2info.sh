#!/usr/bin/env bash
# lv2info (lilv) reads the LV2 bundle's TTL files: URI, audio ports and the latency port.
# Arguments: LV2_BUNDLE URI
set -euo pipefail
bundle="$1"; uri="$2"
# A folder holding only this bundle, so lilv reads nothing else.
path="$(mktemp -d)"
trap 'rm -rf "$path"' EXIT
ln -s "$bundle" "$path/Vesprel.lv2"
info="$(LV2_PATH="$path" lv2info "$uri")"
echo "$info" | head -40

fail() { echo "FAIL: $1"; exit 1; }
echo "$info" | grep -q "^$uri" || fail "URI $uri not listed"
echo "$info" | grep -q "Name:.*Vesprel" || fail "name"
[ "$(echo "$info" | grep -c 'lv2core#AudioPort')" -eq 4 ] || fail "two audio inputs and two audio outputs"
echo "$info" | grep -q "Has latency: *yes" || fail "latency reported"
echo "$info" | grep -q "Designation: http://lv2plug.in/ns/lv2core#latency" || fail "latency port"
echo "lv2info: all checks passed"
