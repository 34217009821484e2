#!/usr/bin/env bash
# Generates a fresh set of built-in material into a folder:
#   maker-ca.pem/.key            the maker CA (self-signed)
#   localhost.pem                localhost TLS server certificate (127.0.0.1, ::1), issued by the maker CA
#   localhost.key.pem            its key, PKCS#8 (PBES2, AES-256-CBC) encrypted under passphrase.txt
#   passphrase.txt               the key's pass phrase (stays in the build folder; only its encryption is built in)
#   kdf-password.txt, kdf-salt.txt, kdf-iv.txt   the derivation inputs of the pass phrase's encryption
#   cdut-signer.pem/.key         the certificate that signs the CDUT: CN = the signer host name alone, TLS-server
#                                usage (the server refuses a CDUT signed otherwise)
#   code-signing.pem/.key        the code-signing certificate
#   trusted.pem, trusted-server.key   the built-in trusted server certificates
# Usage: generate.sh <folder> [signer host name]
set -euo pipefail
out=$1
signer=${2:-cdut.meridane.example}
mkdir -p "$out"
chmod 700 "$out"
cd "$out"
umask 077

rand_alnum() { openssl rand -base64 96 | tr -dc 'A-Za-z0-9' | head -c "$1"; }
rand_digits() { openssl rand -hex 64 | tr -dc '0-9' | head -c "$1"; }

printf '%s' "$(rand_alnum 24)" > passphrase.txt
printf '%s' "$(rand_alnum 12)" > kdf-password.txt
printf '%s' "$(rand_alnum 16)" > kdf-salt.txt
printf '%s' "$(rand_digits 16)" > kdf-iv.txt

ext=$(mktemp)
trap 'rm -f "$ext"' EXIT
cat > "$ext" <<'EXT'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[tls]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
authorityKeyIdentifier=keyid
[codesign]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
authorityKeyIdentifier=keyid
[signer]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
authorityKeyIdentifier=keyid
EXT
cat >> "$ext" <<EXT
[cdutsigner]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:$signer
authorityKeyIdentifier=keyid
EXT

openssl req -x509 -new -newkey rsa:3072 -nodes -keyout maker-ca.key -out maker-ca.pem -days 3650 -sha256 \
  -subj "/C=US/O=Meridane/CN=Meridane Maker CA" -extensions ca -config <(printf '[req]\ndistinguished_name=dn\n[dn]\n'; cat "$ext") 2>/dev/null

issue() {   # name subject extension-section [days]
  local name=$1 subject=$2 section=$3 days=${4:-825}
  openssl req -new -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "$subject" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA maker-ca.pem -CAkey maker-ca.key -CAcreateserial -out "$name.pem" \
    -days "$days" -sha256 -extfile "$ext" -extensions "$section" 2>/dev/null
  rm -f "$name.csr"
}

issue localhost "/C=US/O=Meridane/CN=localhost" tls
openssl pkcs8 -topk8 -v2 aes-256-cbc -in localhost.key -out localhost.key.pem -passout file:passphrase.txt
rm -f localhost.key
issue cdut-signer "/CN=$signer" cdutsigner
issue code-signing "/C=US/O=Meridane/CN=Meridane Code Signing" codesign
issue trusted-server "/C=US/O=Meridane/CN=Ledrane Server Signer" signer
mv trusted-server.pem trusted.pem
rm -f maker-ca.srl
