#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test of each kind: the plain build, the sanitizer build
# (AddressSanitizer and UndefinedBehaviorSanitizer), and on request the ThreadSanitizer build of the test
# programs that use threads, and the fuzz programs for a short while (tools/fuzz.sh).
#   tools/test.sh [plain|sanitize|tsan|fuzz|all]   (default all: plain, sanitize, then fuzz for 20 s each)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh"
which=${1:-all}
run() {
  local kind=$1 dir
  dir=$(bash "$top/tools/build.sh" dir "$kind")
  echo "== $kind build"
  bash "$top/tools/build.sh" "$kind"
  echo "== $kind tests"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/tools/lsan.supp}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 300
}
case "$which" in
  plain|sanitize|tsan) run "$which" ;;
  fuzz) bash "$top/tools/fuzz.sh" 20 ;;
  all) run plain; run sanitize; echo "== fuzz"; bash "$top/tools/fuzz.sh" 20 ;;
  *) echo "usage: $0 [plain|sanitize|tsan|fuzz|all]" >&2; exit 2 ;;
esac
