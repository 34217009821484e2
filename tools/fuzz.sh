#!/usr/bin/env bash
# Builds the libFuzzer programs of tests/fuzz in their own clang tree (ASan and UBSan) and runs each for the
# given seconds on a scratch copy of its committed corpus (tests/fuzz/corpus/<name>), several at once.
# Prints one line per program; exits 1 when one found a crash, leak, UB, hang or out-of-memory, naming the
# input that caused it (kept under build-fuzz/runs/).
#   tools/fuzz.sh [seconds]   (default 60)
# MERIDANE_FUZZ_JOBS: programs at once (default nproc); MERIDANE_BUILD_JOBS: build jobs (default nproc).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
case "$seconds" in ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;; esac
bash "$top/tools/setup.sh"
start=$(date +%s)
bash "$top/tools/build.sh" fuzz meridane_fuzzers
built=$(date +%s)
dir=$(bash "$top/tools/build.sh" dir fuzz)
runs="$dir/runs/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$runs"
jobs=${MERIDANE_FUZZ_JOBS:-$(nproc)}
# Set whatever the caller exported (tools/test.sh exports its own for the tests before this runs): the fuzz
# programs need the suppressions of the libraries' own UBSan reports.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$top/tools/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$top/tools/ubsan.supp

run_one() {
  local name=$1 work="$runs/$1" args=()
  mkdir -p "$work/corpus"
  if [ -d "$top/tests/fuzz/corpus/$name" ]; then cp -R "$top/tests/fuzz/corpus/$name/." "$work/corpus/"; fi
  [ -f "$top/tests/fuzz/dict/$name.dict" ] && args+=("-dict=$top/tests/fuzz/dict/$name.dict")
  local rc=0
  "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$work/" "${args[@]}" "$work/corpus" >"$work/log" 2>&1 || rc=$?
  echo "$rc" >"$work/rc"
}

names=()
for program in "$dir"/fuzz/fuzz_*; do names+=("${program##*/fuzz_}"); done
running=0
for name in "${names[@]}"; do
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  run_one "$name" &
  running=$((running + 1))
done
wait

failed=0
for name in "${names[@]}"; do
  work="$runs/$name"
  count=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  if [ "$(cat "$work/rc")" = 0 ]; then
    printf '%-20s %10s runs  ok\n' "$name" "${count:-?}"
    continue
  fi
  failed=1
  kind=$(grep -m1 -oE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer): [a-z-]+|runtime error:|out-of-memory|deadly signal' \
         "$work/log" || echo "exit $(cat "$work/rc")")
  input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$work/log" | tail -1)
  printf '%-20s %10s runs  FAILED (%s) input: %s  log: %s\n' "$name" "${count:-?}" "$kind" "${input:-none}" "$work/log"
done
echo "fuzz: build $((built - start)) s, runs $(( $(date +%s) - built )) s, ${#names[@]} programs of ${seconds} s, $jobs at once"
if [ "$failed" = 0 ]; then rm -rf "$runs"; else echo "fuzz: failures kept in $runs"; exit 1; fi
