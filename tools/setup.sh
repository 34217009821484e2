#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (run as root) and builds the
# OpenSSL FIPS provider module once per OpenSSL version.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

PACKAGES=(build-essential cmake ninja-build pkg-config git
  libssl-dev openssl libcurl4-openssl-dev libwebsockets-dev libuv1-dev libexpat1-dev
  rapidjson-dev librapidxml-dev picojson-dev libldap-dev libboost-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  slapd ldap-utils dpkg-dev libsystemd-dev
  clang libclang-rt-14-dev chromium libnss3-tools
  systemd     # systemd-analyze checks the user unit in tools/systemd
  ccache      # builds reuse objects across build folders and clones
  linux-perf)  # profiling the benchmarks (README "Benchmarks")

need=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # slapd asks questions on install; answer them with defaults, tests run their own instance.
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
  # The packaged slapd service is not used; tests start a private one.
  (service slapd stop || true) >/dev/null 2>&1
fi

bash "$here/build-fips.sh"
