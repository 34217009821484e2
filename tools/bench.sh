#!/usr/bin/env bash
# Builds the plain tree with the benchmarks, runs them all against the real executable and prints one table:
# benchmark, figure, floor, ratio, the product-count floor and the ratio to it, goal, met or MISSED. Runs the
# set-up first, as tools/test.sh does. Never part of the tests.
#   tools/bench.sh [repetitions=5]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
reps=${1:-5}
bash "$top/tools/setup.sh" >&2
dir=$(bash "$top/tools/build.sh" dir plain)
bash "$top/tools/build.sh" plain ceremony_bench server_memory_bench validation_bench >&2
material=$(sed -n 's/^MERIDANE_MATERIAL_PATH:INTERNAL=//p' "$dir/CMakeCache.txt")
# What ctest's environment gives the end-to-end tests.
export MERIDANE_OUT_DIR="$dir/out" MERIDANE_SOURCE_DIR="$top" MERIDANE_BUILD_DIR="$dir"
export MERIDANE_PFS_DIR="$dir/pfs" MERIDANE_MATERIAL_PATH="$material"
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
status=0
run() {
  echo "== $*" >&2
  "$dir/bench/$1" "${@:2}" | grep '^ROW' | cut -f2- >>"$rows" || status=1
}
run server_memory_bench 7
run validation_bench 200
run ceremony_bench "$reps"
{
  printf 'benchmark\tfigure\tfloor\tratio\tproduct-count floor\tratio to it\tgoal\tverdict\n'
  cat "$rows"
} | column -t -s $'\t'
exit $status
