#!/usr/bin/env bash
# The build's steps that load the plug-in (the VST3 and LV2 manifest helpers) write their outputs
# and nothing in the user's folders. Run the way the build runs them, for a user whose home, XDG
# folders and VESPREL_USER_DATA_DIR all lie in a scratch folder, they must leave those empty while
# the editor's log goes to the step's own folder; and the build runs both helpers that way.
# Arguments: PLUGIN_STEP BUILD_DIR GENERATOR MAKE_PROGRAM LV2_HELPER LV2_LIBRARY VST3_HELPER VST3_BUNDLE VERSION
set -euo pipefail
step="$1"; build="$2"; generator="$3"; make_program="$4"
lv2_helper="$5"; lv2_library="$6"; vst3_helper="$7"; vst3_bundle="$8"; version="$9"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

user="$work/user"
mkdir -p "$user/home" "$user/config" "$user/cache" "$user/data" "$user/state" "$user/vesprel"
export HOME="$user/home" XDG_CONFIG_HOME="$user/config" XDG_CACHE_HOME="$user/cache" XDG_DATA_HOME="$user/data" \
  XDG_STATE_HOME="$user/state" VESPREL_USER_DATA_DIR="$user/vesprel"

# ---- the two steps, on copies of the built plug-ins ------------------------------------------------
mkdir "$work/lv2"
cp "$lv2_library" "$work/lv2/"
"$step" "$work/step-lv2" "$lv2_helper" "$work/lv2/$(basename "$lv2_library")" >"$work/lv2.log" 2>&1 \
  || fail "the LV2 step failed: $(cat "$work/lv2.log")"
for ttl in manifest.ttl dsp.ttl; do
  [ -s "$work/lv2/$ttl" ] && pass "the LV2 step wrote $ttl" || fail "the LV2 step wrote no $ttl"
done

cp -a "$vst3_bundle" "$work/"
bundle="$work/$(basename "$vst3_bundle")"
"$step" "$work/step-vst3" "$vst3_helper" -create -version "$version" -path "$bundle" -output "$work/moduleinfo.json" \
  >"$work/vst3.log" 2>&1 || fail "the VST3 step failed: $(cat "$work/vst3.log")"
[ -s "$work/moduleinfo.json" ] && pass "the VST3 step wrote moduleinfo.json" || fail "the VST3 step wrote no moduleinfo.json"

# The editor did start and log, into the step's folder: so the check below has something to catch.
[ -s "$work/step-lv2/home/user-data/boot.log" ] && pass "the LV2 step's editor logged into the step's folder" \
  || fail "no boot.log in the LV2 step's folder"
written="$(cd "$user" && find . -mindepth 2 | sort)"
[ -z "$written" ] && pass "nothing written into the user's folders" || fail "written into the user's folders: $written"

# ---- the build runs both helpers through the step ----------------------------------------------------
if [ "$generator" = Ninja ]; then
  commands="$(cd "$build" && "$make_program" -t commands Vesprel_LV2 Vesprel_VST3)"
  for helper in juce_lv2_helper juce_vst3_helper; do
    runs="$(grep -oE "[^ ]+ [^ ]+ [^ ]*/$helper [^ ]*(Vesprel\.so|-create)" <<< "$commands" || true)"
    if [ -n "$runs" ] && ! grep -qvE '^[^ ]*/plugin-step\.sh ' <<< "$runs"; then
      pass "the build runs $helper through the step"
    else
      fail "the build runs $helper otherwise: ${runs:-not found}"
    fi
  done
fi

[ $failures -eq 0 ] && echo "plugin steps: all checks passed" || { echo "plugin steps: $failures failure(s)"; exit 1; }
