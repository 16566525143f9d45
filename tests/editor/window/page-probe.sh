#!/bin/bash
# Runs vesprel-page-probe (the test runs this through xvfb-run) with a user data folder and a home
# of its own, automatic update checks off: nothing leaves the machine or touches the real home.
#
#   page-probe.sh PROBE
set -u
probe=$1
folder=$(mktemp -d "${TMPDIR:-/tmp}/vesprel-probe-XXXXXX")
trap 'rm -rf "$folder"' EXIT
printf '{\n  "checkForUpdates": false\n}\n' > "$folder/Settings.json"
mkdir -p "$folder/home"
HOME="$folder/home" VESPREL_USER_DATA_DIR="$folder" timeout 180 "$probe"
status=$?
echo "---- boot.log"; cat "$folder/boot.log" 2>/dev/null
exit $status
