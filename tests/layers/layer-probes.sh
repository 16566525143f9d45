#!/usr/bin/env bash
# Builds each layer probe and checks the outcome: a header of a layer above the probe's own must
# be out of reach (the compiler cannot find it), one of a layer below must compile. Also refuses
# includes that climb out of a folder ("../"), which would step around the include paths.
#   layer-probes.sh BUILD_DIR SOURCE_DIR TARGET|LAYER|HEADER|refused-or-allowed ...
set -uo pipefail
build="$1"; source_dir="$2"; shift 2

failures=0
for probe in "$@"; do
  IFS='|' read -r target layer header expected <<< "$probe"
  output=$(cmake --build "$build" --target "$target" 2>&1)
  status=$?
  case "$expected" in
    refused)
      if [ $status -eq 0 ]; then
        echo "FAIL: $layer can include $header, a header of a layer above it"
        failures=$((failures + 1))
      elif ! grep -qF "$header: No such file or directory" <<< "$output"; then
        echo "FAIL: the $layer probe of $header failed for another reason:"
        echo "$output" | tail -n 20
        failures=$((failures + 1))
      else
        echo "ok: $layer cannot include $header"
      fi ;;
    allowed)
      if [ $status -ne 0 ]; then
        echo "FAIL: $layer cannot include $header:"
        echo "$output" | tail -n 20
        failures=$((failures + 1))
      else
        echo "ok: $layer includes $header"
      fi ;;
    *) echo "FAIL: unknown expectation '$expected' for $target"; failures=$((failures + 1)) ;;
  esac
done

climbing=$(grep -rnE '#[[:space:]]*include[[:space:]]*"[^"]*\.\./' "$source_dir" --include='*.h' --include='*.cpp' || true)
if [ -n "$climbing" ]; then
  echo "FAIL: includes that climb out of their folder:"
  echo "$climbing"
  failures=$((failures + 1))
else
  echo "ok: no include climbs out of its folder"
fi

[ $failures -eq 0 ]
