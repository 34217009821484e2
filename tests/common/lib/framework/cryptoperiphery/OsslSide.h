#pragma once
// The independent side of the periphery tests: plain OpenSSL in a library context of its own, with
// the legacy ciphers loaded.
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "common/lib/framework/util/ByteBuffer.h"

namespace peritest {

using Bytes = std::vector<unsigned char>;
using Korvath::Util::ByteBuffer;

OSSL_LIB_CTX* osslCtx();
Bytes hex(const std::string& text);
ByteBuffer buf(const Bytes& bytes);
ByteBuffer buf(const std::string& text);
Bytes bytesOf(const ByteBuffer& b);
// Encrypts or decrypts with the named cipher; `pad` adds or strips PKCS#5 padding (done here, so
// stream-like modes are padded to the 8-byte block as CryptoAPI does). Empty result and *ok false
// on failure.
Bytes cipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt, bool pad,
             bool* ok = nullptr);

}  // namespace peritest
