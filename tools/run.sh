#!/usr/bin/env bash
# Sets up the machine, builds what the server needs (not the tests), prepares a default machine state where
# none exists, and starts the signing server in the foreground (Ctrl-C stops it). The server says on this
# console its log file, the port it listens on and why it stopped.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
echo "run.sh: setting up the machine (the first run installs packages and builds the FIPS provider)" >&2
bash "$top/tools/setup.sh"
echo "run.sh: building the server" >&2
bash "$top/tools/build.sh" plain meridane-qiv
dir=$(bash "$top/tools/build.sh" dir plain)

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
echo "run.sh: starting $dir/out/meridane-qiv" >&2
exec "$dir/out/meridane-qiv" "$@"
