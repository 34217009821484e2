#!/usr/bin/env bash
# Generates a fresh set of built-in material into a folder:
#   maker-ca.pem/.key            the maker CA (self-signed): issues the CDUT signer, code-signing and trusted
#                                certificates, never the TLS certificate
#   localhost-ca.pem             the CA of the localhost TLS certificate alone, name-constrained (critical) to
#                                localhost, 127.0.0.1 and ::1: the one CA a browser is asked to trust. Its key
#                                exists only while the TLS certificate is issued.
#   localhost.pem                localhost TLS server certificate (127.0.0.1, ::1), issued by localhost-ca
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
ca_db=
# On every exit, a failed one too: the localhost CA's key must never outlive this script.
cleanup() {
  rm -f "$ext" localhost-ca.key
  if [ -n "$ca_db" ]; then rm -rf "$ca_db"; fi
}
trap cleanup EXIT
cat > "$ext" <<'EXT'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
[localca]
basicConstraints=critical,CA:TRUE,pathlen:0
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255,permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff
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
crlDistributionPoints=URI:file://$PWD/maker-ca.crl
EXT

openssl req -x509 -new -newkey rsa:3072 -nodes -keyout maker-ca.key -out maker-ca.pem -days 3650 -sha256 \
  -subj "/C=US/O=Meridane/CN=Meridane Maker CA" -extensions ca -config <(printf '[req]\ndistinguished_name=dn\n[dn]\n'; cat "$ext") 2>/dev/null

issue() {   # name subject extension-section [days [issuer]]
  local name=$1 subject=$2 section=$3 days=${4:-825} ca=${5:-maker-ca}
  openssl req -new -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "$subject" 2>/dev/null
  openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial -out "$name.pem" \
    -days "$days" -sha256 -extfile "$ext" -extensions "$section" 2>/dev/null
  rm -f "$name.csr" "$ca.srl"
}

# Whoever can read this folder must not be able to make a browser that trusts the localhost CA accept any
# other name: the CA is limited to the loopback names, and its key goes as soon as it has signed.
openssl req -x509 -new -newkey rsa:3072 -nodes -keyout localhost-ca.key -out localhost-ca.pem -days 3650 -sha256 \
  -subj "/C=US/O=Meridane/CN=Meridane Localhost CA" -extensions localca \
  -config <(printf '[req]\ndistinguished_name=dn\n[dn]\n'; cat "$ext") 2>/dev/null
issue localhost "/C=US/O=Meridane/CN=localhost" tls 825 localhost-ca
rm -f localhost-ca.key
openssl pkcs8 -topk8 -v2 aes-256-cbc -in localhost.key -out localhost.key.pem -passout file:passphrase.txt
rm -f localhost.key
issue cdut-signer "/CN=$signer" cdutsigner
issue code-signing "/C=US/O=Meridane/CN=Meridane Code Signing" codesign
issue trusted-server "/C=US/O=Meridane/CN=Ledrane Server Signer" signer
mv trusted-server.pem trusted.pem
# The maker CA's CRL (lists nothing), named by the CDUT signer's distribution point so that its revocation
# status can be judged without a network.
ca_db=$(mktemp -d)
touch "$ca_db/index.txt"
echo 01 > "$ca_db/crlnumber"
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=%s/index.txt\ncrlnumber=%s/crlnumber\ndefault_md=sha256\ndefault_crl_days=825\n' \
  "$ca_db" "$ca_db" > "$ca_db/ca.cnf"
openssl ca -config "$ca_db/ca.cnf" -gencrl -keyfile maker-ca.key -cert maker-ca.pem -out maker-ca.crl.pem 2>/dev/null
openssl crl -in maker-ca.crl.pem -outform DER -out maker-ca.crl
rm -f maker-ca.crl.pem
