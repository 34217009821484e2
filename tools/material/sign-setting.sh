#!/usr/bin/env bash
# Writes a signed environment setting (QIV_CDUT_URLS, QIV_DATA_FOLDER, QIV_ALLOW_REMOTE_DESKTOP) signed with a
# material folder's code-signing key to stdout.
# Usage: sign-setting.sh <material folder> <value> [expiry, seconds since 1970; default one year ahead]
set -euo pipefail
dir=$1 value=$2 expiry=${3:-$(( $(date +%s) + 365 * 86400 ))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
le64() { local v=$1 i; for i in 0 1 2 3 4 5 6 7; do printf "\\$(printf '%03o' $(( (v >> (8 * i)) & 255 )))"; done; }
{ le64 "$expiry"; printf '%s' "$value"; } > "$work/data"
openssl dgst -sha256 -sign "$dir/code-signing.key" -out "$work/sig" "$work/data"
length=$(stat -c %s "$work/sig")
{ printf "\\$(printf '%03o' $(( length & 255 )))\\$(printf '%03o' $(( length >> 8 )))"; cat "$work/sig" "$work/data"; } |
  openssl base64 -A
