#!/usr/bin/env bash
# Builds the OpenSSL FIPS provider (fips.so) from Debian's own OpenSSL source package, matching the
# installed libcrypto version, and caches it by version under FIPS_CACHE.
set -euo pipefail
CACHE=${FIPS_CACHE:-/var/cache/meridane-qiv/fips}
installed=$(dpkg-query -W -f='${Version}' libssl3)
series=${installed%%-*}; series=${series%.*}   # e.g. 3.0: providers are compatible within a series
for d in "$CACHE/$installed" "$CACHE"/"$series".*; do
  if [ -f "$d/fips.so" ]; then
    echo "fips provider cached: $d/fips.so"
    exit 0
  fi
done
mkdir -p "$CACHE"
echo "building the OpenSSL FIPS provider from Debian's OpenSSL source (once per version; a few minutes)" >&2
src_list=/etc/apt/sources.list.d/meridane-deb-src.sources
if ! apt-cache showsrc openssl 2>/dev/null | grep -q '^Version:'; then
  # Derive deb-src entries from the machine's own deb822 or one-line sources.
  : > "$src_list.tmp"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in "$src_list") continue;; esac
    grep -q 'deb.debian.org\|debian' "$f" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$f" >> "$src_list.tmp"
    echo >> "$src_list.tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/meridane-deb-src.list || true
  fi
  mv "$src_list.tmp" "$src_list"
  apt-get update -q
fi
# The installed version's source may be gone from the archive; any source of the same series will do,
# newest first.
mapfile -t versions < <( { echo "$installed"; apt-cache showsrc openssl | sed -n 's/^Version: //p' | grep "^$series\." | sort -Vr; } | awk '!seen[$0]++')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ver=""
for v in "${versions[@]}"; do
  if apt-get source -q --download-only "openssl=$v" >/dev/null 2>&1; then ver=$v; break; fi
  rm -f ./openssl_*
done
[ -n "$ver" ] || { echo "no OpenSSL $series source package could be fetched" >&2; exit 1; }
out="$CACHE/$ver"
# apt-get source has checked every file it fetched against the checksums of apt's signed source index; the
# maintainer's own signature on the .dsc would need a keyring this machine does not have, so dpkg-source
# is not asked to check it again (it would only warn "No public key").
dpkg-source --no-check -x ./openssl_*.dsc src >/dev/null
cd src
./Configure enable-fips linux-x86_64 no-tests >/dev/null
make -j"$(nproc)" build_modules >/dev/null
mkdir -p "$out.tmp"
cp providers/fips.so "$out.tmp/fips.so"
rm -rf "$out"; mv "$out.tmp" "$out"
echo "fips provider built: $out/fips.so"
