#!/usr/bin/env bash
# Configures and builds one build folder; the build's own output goes through as it comes.
#   tools/build.sh [plain|sanitize|tsan|fuzz] [target ...]   (default plain, every default target)
#   tools/build.sh dir [plain|sanitize|tsan|fuzz]            prints the folder of that kind, builds nothing
# The fuzz kind is a clang tree with libFuzzer, ASan and UBSan, without the tests; its one target is
# meridane_fuzzers (see tools/fuzz.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder() {
  case "$1" in
    plain) echo "$top/build" ;;
    sanitize) echo "$top/build-sanitize" ;;
    tsan) echo "$top/build-tsan" ;;
    fuzz) echo "$top/build-fuzz" ;;
    *) echo "usage: $0 [dir] [plain|sanitize|tsan|fuzz] [target ...]" >&2; exit 2 ;;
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
  # -O1 with line tables only: quicker to build, and the reports still name file and line.
  fuzz) opts=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMERIDANE_FUZZ=ON -DMERIDANE_TESTS=OFF
              -DMERIDANE_SANITIZE=OFF -DMERIDANE_SANITIZE_THREAD=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
              "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
              "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG") ;;
esac
# Objects are shared through ccache across build folders and clones: paths under the tree are hashed relative
# to it, and the build folder's own path is left out, so a fresh clone reuses what an earlier one compiled.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
  opts+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$top" -B "$dir" -G Ninja "${opts[@]}" ${MERIDANE_CMAKE_ARGS:-}
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j"${MERIDANE_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
