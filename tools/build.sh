#!/usr/bin/env bash
# Configures and builds one build folder: tools/build.sh [plain|sanitize]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-plain}
case "$kind" in
  plain) dir="$top/build"; opts=(-DMERIDANE_SANITIZE=OFF) ;;
  sanitize) dir="$top/build-sanitize"; opts=(-DMERIDANE_SANITIZE=ON) ;;
  *) echo "usage: $0 [plain|sanitize]" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$dir" -G Ninja "${opts[@]}" ${MERIDANE_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j"$(nproc)"
echo "$dir"
