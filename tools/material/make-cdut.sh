#!/usr/bin/env bash
# Writes a CDUT (the signed configuration token) signed with a material folder's CDUT signer to stdout.
# Usage: make-cdut.sh <material folder> [--iat SECONDS] [--tls CERT.pem KEY.pem]
#   --tls adds the TLS server certificate and its key (PEM), the key encrypted (RSA-OAEP, in blocks) to the
#   folder's built-in localhost key, as the server expects.
set -euo pipefail
dir=$1; shift
iat=$(date +%s)
tls_cert= tls_key=
while [ $# -gt 0 ]; do
  case $1 in
    --iat) iat=$2; shift 2 ;;
    --tls) tls_cert=$2; tls_key=$3; shift 3 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
b64der() { openssl x509 -in "$1" -outform DER | openssl base64 -A; }
b64url() { openssl base64 -A | tr '+/' '-_' | tr -d '='; }

header="{\"alg\":\"RS256\",\"typ\":\"JWT\",\"x5c\":[\"$(b64der "$dir/cdut-signer.pem")\",\"$(b64der "$dir/maker-ca.pem")\"]}"
payload="{\"iat\":$iat"
if [ -n "$tls_cert" ]; then
  openssl x509 -in "$dir/localhost.pem" -pubkey -noout > "$work/recipient.pem"
  size=$(openssl rsa -pubin -in "$work/recipient.pem" -noout -text 2>/dev/null | sed -n 's/.*(\([0-9]*\) bit).*/\1/p')
  split -b $(( size / 8 - 42 )) "$tls_key" "$work/part."
  for part in "$work"/part.*; do
    openssl pkeyutl -encrypt -pubin -inkey "$work/recipient.pem" -pkeyopt rsa_padding_mode:oaep -in "$part" >> "$work/key.enc"
  done
  payload="$payload,\"tlsCert\":{\"certificate\":\"$(b64der "$tls_cert")\",\"privateKey\":\"$(openssl base64 -A < "$work/key.enc")\"}"
fi
payload="$payload}"
input="$(printf '%s' "$header" | b64url).$(printf '%s' "$payload" | b64url)"
signature=$(printf '%s' "$input" | openssl dgst -sha256 -sign "$dir/cdut-signer.key" | b64url)
printf '%s.%s' "$input" "$signature"
