#!/usr/bin/env bash
# Sets up the machine, builds, prepares a default machine state where none exists, and starts the
# signing server in the foreground (Ctrl-C stops it). Its log: ${TMPDIR:-/tmp}/meridane-qiv-<uid>/meridane-qiv.log
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh"
dir=$(bash "$top/tools/build.sh" plain | tail -n 1)

# The registry gets the values the server needs to serve, each only where it has none yet: the
# installation's edition (the presence of "AuthenticateServer" for the current user: Standard) and the
# log settings (errors and notices). An administrator changes them with meridane-reg (see the README).
reg="$dir/out/meridane-reg"
product='HKCU\SOFTWARE\Meridane\Meridane Halvern'
default_setting() {   # key value data
  if ! "$reg" query "$product\\$1" /v "$2" >/dev/null 2>&1; then
    "$reg" add "$product\\$1" /v "$2" /d "$3" >/dev/null
    echo "run.sh: set $product\\$1 \"$2\" to \"$3\"" >&2
  fi
}
default_setting Authentication AuthenticateServer 0
default_setting Loganddetails LogLevel 5
echo "run.sh: log file ${TMPDIR:-/tmp}/meridane-qiv-$(id -u)/meridane-qiv.log" >&2
exec "$dir/out/meridane-qiv" "$@"
