#!/usr/bin/env bash
# The user unit that keeps the server running: systemd accepts it without a word, it restarts the server,
# stops it the server's clean way, and the script it runs is where the unit says.
set -euo pipefail
unit=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (Debian: systemd)"
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
out=$(XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify "$unit" 2>&1) || fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify says: $out"
value() { sed -n "s/^$1=//p" "$unit"; }
[ "$(value Restart)" = always ] || fail "Restart is '$(value Restart)'"
# Which exit codes it leaves down is checked against the real executable's codes (server_end_to_end_tests).
[ "$(value KillSignal)" = SIGINT ] || fail "KillSignal is '$(value KillSignal)'"
start=$(value ExecStart)
script=${start#/bin/bash }
script=${script//%Y/$(dirname "$unit")}
[ -f "$script" ] || fail "ExecStart names $script, which does not exist"
bash -n "$script" || fail "$script does not parse"
echo "ok: $unit"
