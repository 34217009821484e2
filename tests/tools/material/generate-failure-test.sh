#!/usr/bin/env bash
# tools/material/generate.sh leaves no key of the localhost CA behind when a step after its making fails.
#   generate-failure-test.sh <path of generate.sh>
set -euo pipefail
generate=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real=$(command -v openssl)
mkdir "$work/bin"
# An openssl that fails to issue the localhost certificate, once the CA and its key exist.
cat > "$work/bin/openssl" <<EOF
#!/usr/bin/env bash
if [ "\$1" = x509 ]; then
  for a in "\$@"; do [ "\$a" = localhost-ca.key ] && exit 1; done
fi
exec "$real" "\$@"
EOF
chmod +x "$work/bin/openssl"
if PATH="$work/bin:$PATH" bash "$generate" "$work/out" >"$work/log" 2>&1; then
  echo "generate.sh did not fail"
  exit 1
fi
if [ ! -f "$work/out/localhost-ca.pem" ]; then
  echo "generate.sh failed before it made the localhost CA:"
  cat "$work/log"
  exit 1
fi
if [ -e "$work/out/localhost-ca.key" ]; then
  echo "the localhost CA's key was left behind"
  exit 1
fi
echo "the localhost CA's key is gone after the failure"
