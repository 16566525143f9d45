#!/bin/bash
# The real editor in real windows, under a virtual X server (the test runs this through
# xvfb-run): the Standalone, then the VST3 and the LV2 opened by JUCE's own plug-in hosting.
# Each must load the embedded page in WebKitGTK until the page calls vesprelInit ("alive" in the
# plug-in's log). A screenshot of each is left in SHOT_DIR for a person to look at.
#
#   editor-window.sh STANDALONE TESTHOST VST3_BUNDLE LV2_BUNDLE SHOT_DIR
set -u
standalone=$1 testhost=$2 vst3=$3 lv2=$4 shots=$5
mkdir -p "$shots"
status=0
wait_alive_seconds=25

# A user data folder of its own, with automatic update checks off: nothing leaves the machine.
fresh_user_folder() {
    local folder
    folder=$(mktemp -d "${TMPDIR:-/tmp}/vesprel-editor-XXXXXX")
    printf '{\n  "checkForUpdates": false\n}\n' > "$folder/Settings.json"
    echo "$folder"
}

# Waits for "alive" in the log while the process runs; prints the log either way.
wait_for_alive() {
    local log=$1 pid=$2 i
    for ((i = 0; i < wait_alive_seconds * 4; i++)); do
        grep -q '  alive$' "$log" 2>/dev/null && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.25
    done
    return 1
}

attempt_one() {
    local name=$1; shift
    local folder log pid
    folder=$(fresh_user_folder)
    log="$folder/boot.log"
    # A home of its own too: JUCE's LV2 hosting also reads ~/.lv2, where an installed copy with
    # the same URI would stand in for the bundle under test.
    mkdir -p "$folder/home"
    HOME="$folder/home" VESPREL_USER_DATA_DIR="$folder" "$@" > "$folder/out.txt" 2>&1 &
    pid=$!

    if wait_for_alive "$log" "$pid"; then
        sleep 2   # let the page draw its first frames before the picture
        import -window root "$shots/$name.png" 2>/dev/null || echo "$name: no screenshot taken"
        if grep -q 'resource 404 \(index.html\|vesprel.css\|js/\|juce/\|fonts/\|plaque.jpg\)' "$log"; then
            echo "FAIL $name: a page file was missing"; result=2
        else
            echo "PASS $name: the page reached alive (screenshot $shots/$name.png)"
            result=0
        fi
    else
        import -window root "$shots/$name-failed.png" 2>/dev/null
        echo "FAIL $name: the page did not call vesprelInit within ${wait_alive_seconds} s"
        result=1
    fi

    kill "$pid" 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null

    echo "---- $name: boot.log"; cat "$log" 2>/dev/null
    echo "---- $name: output (last lines)"; tail -n 15 "$folder/out.txt"
    rm -rf "$folder"
}

# The web view's child process can be slow to come up on a loaded machine: a page that did not
# start gets one more try; a missing page file does not.
run_one() {
    result=0
    attempt_one "$@"
    if [ "$result" = 1 ]; then
        echo "retrying $1 once"
        attempt_one "$@"
    fi
    [ "$result" = 0 ] || status=1
}

run_one standalone "$standalone"
run_one vst3 "$testhost" editor "$vst3" $((wait_alive_seconds + 5))
run_one lv2 "$testhost" editor "$lv2" $((wait_alive_seconds + 5))
exit $status
