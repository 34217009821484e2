#!/usr/bin/env bash
# tools/trust-browser.sh takes away what an earlier version added (the maker CA, without name constraints,
# under "meridane-qiv CA <16 hex digits>" in the NSS databases, and as a system-store file) and leaves the rest
# alone. Everything happens in a temporary home and a temporary system-store folder; update-ca-certificates
# and id are stand-ins that record what they were asked.
set -euo pipefail
script=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v certutil >/dev/null || fail "certutil is missing (Debian: libnss3-tools)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" MERIDANE_SYSTEM_CA_FOLDER="$work/store"
mkdir -p "$HOME" "$MERIDANE_SYSTEM_CA_FOLDER" "$work/bin"

ca() {   # name, extra extension or empty
  local args=(-addext "basicConstraints=critical,CA:TRUE")
  [ -z "$2" ] || args+=(-addext "$2")
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.pem" -subj "/CN=$1" -days 2 \
    "${args[@]}" 2>/dev/null
}
fp16() { openssl x509 -in "$1" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | cut -c1-16; }
ca maker ""
ca localhost "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255"
ca other ""
old="meridane-qiv CA $(fp16 "$work/maker.pem")"
new="meridane-qiv localhost CA $(fp16 "$work/localhost.pem")"

# Stand-ins: id -u answers $FAKE_UID; update-ca-certificates counts its calls.
cat > "$work/bin/id" <<'STUB'
#!/bin/sh
[ "$1" = -u ] && { echo "$FAKE_UID"; exit 0; }
exec /usr/bin/id "$@"
STUB
cat > "$work/bin/update-ca-certificates" <<STUB
#!/bin/sh
echo run >> "$work/updates"
STUB
chmod +x "$work/bin/id" "$work/bin/update-ca-certificates"
export PATH="$work/bin:$PATH"
updates() { [ -f "$work/updates" ] && wc -l < "$work/updates" || echo 0; }

# What an earlier version left: the maker CA in Chromium's database and a Firefox profile (twice in one,
# as a regenerated CA of the same fingerprint prefix would be), another site's CA, and the system-store files.
nssdb="$HOME/.pki/nssdb" profile="$HOME/.mozilla/firefox/abcd.default"
for db in "$nssdb" "$profile"; do
  mkdir -p "$db"
  certutil -N -d "sql:$db" --empty-password
  certutil -A -d "sql:$db" -n "$old" -t "C,," -i "$work/maker.pem"
  certutil -A -d "sql:$db" -n "someone else's CA" -t "C,," -i "$work/other.pem"
done
store=$MERIDANE_SYSTEM_CA_FOLDER
cp "$work/maker.pem" "$store/meridane-qiv-$(fp16 "$work/maker.pem").crt"
cp "$work/localhost.pem" "$store/meridane-qiv-$(fp16 "$work/localhost.pem").crt"
cp "$work/other.pem" "$store/someone-else.crt"
cp "$work/other.pem" "$store/meridane-qiv-notes.crt"

has() { certutil -L -d "sql:$1" -n "$2" >/dev/null 2>&1; }

# Not root: the NSS databases are cleaned, the system store is only named, with the command that cleans it.
out=$(FAKE_UID=1000 bash "$script" "$work/localhost.pem" 2>&1) || fail "the run as a user failed: $out"
for db in "$nssdb" "$profile"; do
  has "$db" "$old" && fail "$db still trusts $old"
  has "$db" "$new" || fail "$db does not trust $new"
  has "$db" "someone else's CA" || fail "$db lost another CA"
done
[[ "$out" == *"no longer trusts \"$old\""* ]] || fail "the run does not say what it took away: $out"
[ -f "$store/meridane-qiv-$(fp16 "$work/maker.pem").crt" ] || fail "a user's run changed the system store"
[[ "$out" == *"still trusts $store/meridane-qiv-$(fp16 "$work/maker.pem").crt"* ]] || fail "the user is not told: $out"
[ "$(updates)" = 0 ] || fail "update-ca-certificates ran for a user"

# Root, without --system: the maker CA's file goes, the name-constrained one and the files of others stay.
out=$(FAKE_UID=0 bash "$script" "$work/localhost.pem" 2>&1) || fail "the run as root failed: $out"
[ -f "$store/meridane-qiv-$(fp16 "$work/maker.pem").crt" ] && fail "the maker CA stays in the system store"
for kept in "meridane-qiv-$(fp16 "$work/localhost.pem").crt" someone-else.crt meridane-qiv-notes.crt; do
  [ -f "$store/$kept" ] || fail "$kept was removed"
done
[ "$(updates)" = 1 ] || fail "update-ca-certificates ran $(updates) times"
[[ "$out" != *"no longer trusts \"$old\""* ]] || fail "the second run took away $old again: $out"

# A third run changes nothing.
out=$(FAKE_UID=0 bash "$script" "$work/localhost.pem" 2>&1) || fail "the third run failed: $out"
[[ "$out" != *"no longer trusts"* ]] || fail "the third run took something away: $out"
[ "$(updates)" = 1 ] || fail "the third run ran update-ca-certificates"
has "$nssdb" "$new" || fail "the third run lost $new"
echo "ok: $script"
