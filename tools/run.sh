#!/usr/bin/env bash
# Sets up the machine, builds, and starts the signing server in the foreground.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh"
dir=$(bash "$top/tools/build.sh" plain | tail -n 1)
exec "$dir/out/meridane-qiv" "$@"
