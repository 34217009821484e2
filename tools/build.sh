#!/usr/bin/env bash
# Configures and builds one build folder; the build's own output goes through as it comes.
#   tools/build.sh [plain|sanitize|tsan] [target ...]   (default plain, every default target)
#   tools/build.sh dir [plain|sanitize|tsan]            prints the folder of that kind, builds nothing
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder() {
  case "$1" in
    plain) echo "$top/build" ;;
    sanitize) echo "$top/build-sanitize" ;;
    tsan) echo "$top/build-tsan" ;;
    *) echo "usage: $0 [dir] [plain|sanitize|tsan] [target ...]" >&2; exit 2 ;;
  esac
}
if [ "${1:-}" = dir ]; then
  folder "${2:-plain}"
  exit 0
fi
kind=${1:-plain}
[ $# -gt 0 ] && shift
dir=$(folder "$kind")
case "$kind" in
  plain) opts=(-DMERIDANE_SANITIZE=OFF -DMERIDANE_SANITIZE_THREAD=OFF) ;;
  sanitize) opts=(-DMERIDANE_SANITIZE=ON -DMERIDANE_SANITIZE_THREAD=OFF) ;;
  tsan) opts=(-DMERIDANE_SANITIZE=OFF -DMERIDANE_SANITIZE_THREAD=ON) ;;
esac
cmake -S "$top" -B "$dir" -G Ninja "${opts[@]}" ${MERIDANE_CMAKE_ARGS:-}
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j"${MERIDANE_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
