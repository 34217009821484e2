#!/usr/bin/env bash
# Makes the current user's browsers trust the CA that issued the signing server's TLS certificate, so that a
# page's wss://localhost connection is accepted with certificate checks on:
#   - Chromium and Chrome: the NSS database ~/.pki/nssdb (made when missing);
#   - Firefox: the cert9.db of every profile found (~/.mozilla/firefox, snap and flatpak installs);
#   - the system store (update-ca-certificates) only with --system, as root; otherwise it is left alone.
# Usage: tools/trust-browser.sh [--system] [ca.pem]
# The default CA is the build's localhost CA (build/material/localhost-ca.pem): it issued the built-in localhost
# certificate and can vouch for localhost, 127.0.0.1 and ::1 only. A CDUT that brings its own TLS certificate
# needs the CA that issued that one.
# It also takes away what an earlier version added: the build's maker CA (no name constraints) under the
# nickname "meridane-qiv CA <16 hex digits>" in the same databases, and a system-store file
# meridane-qiv-<16 hex digits>.crt of a CA without name constraints (as root; otherwise it says how).
# Running it again changes nothing. Needs certutil (Debian: libnss3-tools).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

system=0
ca=
for arg in "$@"; do
  case "$arg" in
    --system) system=1 ;;
    --no-system) system=0 ;;   # the default; kept for callers that still pass it
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "trust-browser.sh: unknown option $arg" >&2; exit 2 ;;
    *) ca=$arg ;;
  esac
done
if [ -z "$ca" ]; then
  cache="$top/build/CMakeCache.txt"
  material=$( [ -f "$cache" ] && sed -n 's/^MERIDANE_MATERIAL_PATH:INTERNAL=//p' "$cache" || true)
  ca="${material:-$top/build/material}/localhost-ca.pem"
fi
if [ ! -r "$ca" ]; then
  echo "trust-browser.sh: cannot read the CA certificate $ca (build first, or name the CA file)" >&2
  exit 1
fi
if ! openssl x509 -in "$ca" -noout 2>/dev/null; then
  echo "trust-browser.sh: $ca is not a PEM certificate" >&2
  exit 1
fi
if ! command -v certutil >/dev/null; then
  echo "trust-browser.sh: certutil is missing (Debian: apt-get install libnss3-tools)" >&2
  exit 1
fi

# The nickname carries the fingerprint: a regenerated CA is added beside the old one, the same CA only once.
fingerprint=$(openssl x509 -in "$ca" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g')
subject=$(openssl x509 -in "$ca" -noout -subject -nameopt oneline | sed 's/^subject= *//')
nick="meridane-qiv localhost CA ${fingerprint:0:16}"
echo "trust-browser.sh: CA $subject (SHA-256 $fingerprint)"

trust_in() {   # database folder, what it belongs to; 0 when it changed
  local db=$1 what=$2
  if certutil -L -d "sql:$db" -n "$nick" >/dev/null 2>&1; then
    # Present: make sure the trust for TLS servers is still set.
    certutil -M -d "sql:$db" -n "$nick" -t "C,,"
    echo "trust-browser.sh: $what already trusts it ($db)"
    return 1
  fi
  certutil -A -d "sql:$db" -n "$nick" -t "C,," -i "$ca"
  echo "trust-browser.sh: $what now trusts it ($db)"
}

# An earlier version trusted CAs (by default the build's maker CA, which may vouch for any name) under
# "meridane-qiv CA <16 hex digits>". Every certificate of such a nickname goes; the CA given here is trusted
# under its own nickname above.
forget_old_in() {   # database folder, what it belongs to
  local db=$1 what=$2 old
  while IFS= read -r old; do
    # One certificate of the nickname goes per call; a regenerated CA may have left several.
    while certutil -L -d "sql:$db" -n "$old" >/dev/null 2>&1; do
      certutil -D -d "sql:$db" -n "$old" || break
    done
    echo "trust-browser.sh: $what no longer trusts \"$old\", which an earlier version of this script added ($db)"
  done < <(certutil -L -d "sql:$db" 2>/dev/null | sed -n 's/^\(meridane-qiv CA [0-9A-Fa-f]\{16\}\) .*$/\1/p' | sort -u)
}

nssdb="$HOME/.pki/nssdb"
if [ ! -f "$nssdb/cert9.db" ]; then
  mkdir -p -m 700 "$nssdb"
  certutil -N -d "sql:$nssdb" --empty-password
  echo "trust-browser.sh: made the NSS database $nssdb"
fi
trust_in "$nssdb" "Chromium's NSS database" || true
forget_old_in "$nssdb" "Chromium's NSS database"

profiles=0
changed=0
for base in "$HOME/.mozilla/firefox" "$HOME/snap/firefox/common/.mozilla/firefox" \
            "$HOME/.var/app/org.mozilla.firefox/.mozilla/firefox"; do
  for profile in "$base"/*/; do
    profile=${profile%/}
    [ -f "$profile/cert9.db" ] || continue
    profiles=$((profiles + 1))
    if trust_in "$profile" "Firefox profile $(basename "$profile")"; then changed=1; fi
    forget_old_in "$profile" "Firefox profile $(basename "$profile")"
  done
done
[ "$profiles" -gt 0 ] || echo "trust-browser.sh: no Firefox profile found (start Firefox once, then run this again)"
[ "$changed" = 0 ] || echo "trust-browser.sh: restart Firefox so that it reads the change"

store=${MERIDANE_SYSTEM_CA_FOLDER:-/usr/local/share/ca-certificates}
target="$store/meridane-qiv-${fingerprint:0:16}.crt"
# An earlier version installed the build's maker CA here by default when run as root. A CA of ours without
# name constraints could vouch for any site: it goes, unless it is the one --system installs on this run.
unconstrained=()
for file in "$store"/meridane-qiv-*.crt; do
  [ -f "$file" ] || continue
  [ "$system" = 1 ] && [ "$file" = "$target" ] && continue
  [[ "$(basename "$file")" =~ ^meridane-qiv-[0-9A-Fa-f]{16}\.crt$ ]] || continue
  constraints=$(openssl x509 -in "$file" -noout -ext nameConstraints 2>/dev/null || true)
  [[ "$constraints" == *"Name Constraints"* ]] || unconstrained+=("$file")
done
if [ "${#unconstrained[@]}" -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    rm -f -- "${unconstrained[@]}"
    update-ca-certificates >/dev/null
    for file in "${unconstrained[@]}"; do
      echo "trust-browser.sh: the system store no longer trusts $file, a CA without name constraints that an earlier version of this script added (update-ca-certificates)"
    done
  else
    for file in "${unconstrained[@]}"; do
      echo "trust-browser.sh: the system store still trusts $file, a CA without name constraints that an earlier version of this script added; as root:" >&2
    done
    echo "    rm -f$(printf " '%s'" "${unconstrained[@]}") && update-ca-certificates" >&2
  fi
fi
if [ "$system" = 0 ]; then
  :
elif [ "$(id -u)" != 0 ]; then
  echo "trust-browser.sh: --system changes the system store and needs root; as root:" >&2
  echo "    install -m 644 '$ca' '$target' && update-ca-certificates" >&2
  exit 1
else
  if cmp -s "$ca" "$target"; then
    echo "trust-browser.sh: the system store already trusts it ($target)"
  else
    install -m 644 "$ca" "$target"
    update-ca-certificates >/dev/null
    echo "trust-browser.sh: the system store now trusts it ($target, update-ca-certificates)"
  fi
fi
