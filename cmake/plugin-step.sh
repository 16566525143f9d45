#!/bin/sh
# Runs a build step that loads the plug-in (the VST3 and LV2 manifest helpers) as if for a user
# whose home is an empty folder of the build tree: whatever the plug-in, GTK or GLib write there
# (the editor's log, settings, caches) stays in the build folder instead of the real user's
# folders, and nothing of that user's files can change what the step writes. Without a display
# no window or web view is ever started; SIGPIPE stays ignored, as the LV2 helper always ran.
# Usage: plugin-step.sh SCRATCH_DIR COMMAND [ARGUMENT...]
set -eu
scratch="$1"
shift
[ -n "$scratch" ] || { echo "plugin-step.sh: no scratch folder" >&2; exit 2; }
rm -rf "$scratch"
mkdir -p "$scratch/home"
trap '' PIPE
exec env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
  HOME="$scratch/home" VESPREL_USER_DATA_DIR="$scratch/home/user-data" "$@"
