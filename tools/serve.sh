#!/usr/bin/env bash
# Prepares a default machine state where none exists and starts the built server in the foreground: what
# tools/run.sh does after setting up and building, and what the systemd user unit runs on every start.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$(bash "$top/tools/build.sh" dir plain)
if [ ! -x "$dir/out/meridane-qiv" ] || [ ! -x "$dir/out/meridane-reg" ] || [ ! -x "$dir/out/meridane-certimport" ]; then
  echo "serve.sh: the server is not built in $dir (run tools/run.sh once)" >&2
  exit 1
fi

# The registry gets the values the server needs to serve, each only where it has none yet: the
# installation's edition (the presence of "AuthenticateServer" for the current user: Standard) and the
# log settings (errors and notices). An administrator changes them with meridane-reg (see the README).
reg="$dir/out/meridane-reg"
product='HKCU\SOFTWARE\Meridane\Meridane Halvern'
default_setting() {   # key value data
  if ! "$reg" query "$product\\$1" /v "$2" >/dev/null 2>&1; then
    "$reg" add "$product\\$1" /v "$2" /d "$3" >/dev/null
    echo "serve.sh: set $product\\$1 \"$2\" to \"$3\"" >&2
  fi
}
default_setting Authentication AuthenticateServer 0
default_setting Loganddetails LogLevel 5
# A valid CDUT for the default setup, so that start-up does not spend its retries looking for one: the machine
# trusts the build's maker CA (as it would trust the CDUT signer's public CA) and the data folder holds a CDUT
# signed with the build's CDUT signer. Made again when the build's signer has changed.
material=$(sed -n 's/^MERIDANE_MATERIAL_PATH:INTERNAL=//p' "$dir/CMakeCache.txt")
data="${XDG_DATA_HOME:-$HOME/.local/share}/Meridane/Meridane Halvern/Data"
signer=$(openssl x509 -in "$material/cdut-signer.pem" -outform DER | openssl base64 -A)
stored_header() { cut -d. -f1 "$data/cdut.txt" | tr '_-' '/+' | awk '{ while (length($0) % 4) $0 = $0 "="; print }' | openssl base64 -d -A 2>/dev/null; }
if [ ! -s "$data/cdut.txt" ] || ! stored_header | grep -qF "$signer"; then
  "$dir/out/meridane-certimport" --cert "$material/maker-ca.pem" --store ROOT >/dev/null
  mkdir -p -m 700 "$data"
  (umask 077; bash "$top/tools/material/make-cdut.sh" "$material" > "$data/cdut.txt.tmp")
  mv "$data/cdut.txt.tmp" "$data/cdut.txt"
  echo "serve.sh: stored a CDUT signed by the build's CDUT signer in $data/cdut.txt" >&2
fi
# The built-in distribution endpoint is a placeholder of the build: name none (a signed, empty list).
if [ -z "${QIV_CDUT_URLS:-}" ]; then
  QIV_CDUT_URLS=$(bash "$top/tools/material/sign-setting.sh" "$material" "")
  export QIV_CDUT_URLS
fi
echo "serve.sh: starting $dir/out/meridane-qiv" >&2
exec "$dir/out/meridane-qiv" "$@"
