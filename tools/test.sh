#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: the plain build, then the sanitizer build.
#   tools/test.sh [plain|sanitize|all]   (default all)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh"
which=${1:-all}
run() {
  local kind=$1 dir
  dir=$(bash "$top/tools/build.sh" "$kind" | tail -n 1)
  echo "== $kind tests"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tools/lsan.supp}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 300
}
case "$which" in
  plain|sanitize) run "$which" ;;
  all) run plain; run sanitize ;;
  *) echo "usage: $0 [plain|sanitize|all]" >&2; exit 2 ;;
esac
