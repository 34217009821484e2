#pragma once
// The certificate and key operations the bridge's exports and ceremony hooks call. Each returns 0 on
// success and reports failures through its result and the log; none throws its own errors.
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "project/xol/control/nativebridgecrypto/OpenSslHolders.h"

// The holder of a key read by load_private_key.
using PrivateKeyHolder = Nbc::EvpPkeyHolder;

// 0 and the body of a 2xx response; -1 for a null url or any failure. `body` may be null.
int nbcHttpGet(const char* url, const char* body, std::vector<char>& response);
// Reads a PEM private key; an encrypted key takes `passPhrase` (never a prompt: without one it fails).
int load_private_key(const char* pem, const char* passPhrase, PrivateKeyHolder& holder);
// RSA-OAEP decryption in blocks of the key size: 0, -1 (no key), -3 (not RSA), -4/-5/-6 (set-up), -8.
int private_decrypt(const std::vector<unsigned char>& in, EVP_PKEY* key, std::vector<unsigned char>& out);
// PKCS#1 v1.5 encryption with the certificate's key in blocks of (key size - 11); 0 or -1.
int nbcPublicEncrypt(const Meridane::Util::ByteBuffer& data, const Meridane::Util::ByteBuffer& certificate,
                     Meridane::Util::ByteBuffer& out);
int nbcValidateSignature(const Meridane::Util::ByteBuffer& signature, const Meridane::Util::ByteBuffer& data,
                         const Meridane::Util::ByteBuffer& certificate, bool& valid);
int nbcRandom(int count, Meridane::Util::ByteBuffer& out);
int nbcHash(const Meridane::Util::ByteBuffer& data, Meridane::Util::ByteBuffer& digest);
