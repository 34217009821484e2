#!/usr/bin/env bash
# Sets up the machine, builds, prepares a default machine state where none exists, and starts the
# signing server in the foreground (Ctrl-C stops it). Its log: ${TMPDIR:-/tmp}/meridane-qiv-<uid>/meridane-qiv.log
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh"
dir=$(bash "$top/tools/build.sh" plain | tail -n 1)

# The per-user registry hive gets the values the server needs to serve when it has none yet: the
# installation's edition (the presence of "AuthenticateServer" for the current user: Standard) and the
# log settings (errors and notices).
root=${MERIDANE_PLATFORM_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/meridane-qiv/platform}
hive="$root/registry/HKCU.hive"
if [ ! -e "$hive" ]; then
  mkdir -p -m 700 "$root/registry"
  cat > "$hive.tmp" <<'HIVE'
meridane-registry-hive 1
key
key "SOFTWARE"
key "SOFTWARE" "Meridane"
key "SOFTWARE" "Meridane" "Meridane Halvern"
key "SOFTWARE" "Meridane" "Meridane Halvern" "Authentication"
value "AuthenticateServer" sz "0"
key "SOFTWARE" "Meridane" "Meridane Halvern" "Loganddetails"
value "LogLevel" sz "5"
HIVE
  chmod 600 "$hive.tmp"
  mv "$hive.tmp" "$hive"
  echo "run.sh: prepared a default registry in $hive" >&2
fi
echo "run.sh: log file ${TMPDIR:-/tmp}/meridane-qiv-$(id -u)/meridane-qiv.log" >&2
exec "$dir/out/meridane-qiv" "$@"
