#!/usr/bin/env bash
# The benchmark's quick run, as a test: every benchmark must run to its end and print its figures.
# Nothing about speed is asserted (the figures are for reading); a crash, a hang or a benchmark
# that no longer registers fails it.
# Arguments: VESPREL_BENCH AT_LEAST_THIS_MANY_BENCHMARKS
set -euo pipefail
bench="$1"; expected="$2"
output="$("$bench" --quick)"
echo "$output"
ran="$(grep -c '^== ' <<< "$output")"
[ "$ran" -ge "$expected" ] || { echo "FAIL: $ran benchmarks ran, expected at least $expected"; exit 1; }
grep -q '^peak memory' <<< "$output" || { echo "FAIL: the run did not reach its end"; exit 1; }
