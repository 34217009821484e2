#pragma once
// Decoding PKCS#8 private keys through decoder contexts kept for the process: making a context tries every
// provider's decoders and costs about as much as the signature the key is decoded for.
#include <cstddef>

#include "platform/crypt/Ossl.h"

namespace platform::crypt {

// The key of a DER PrivateKeyInfo, or nullptr when it does not decode.
ossl::PkeyPtr decodePkcs8(const unsigned char* der, size_t size);

}  // namespace platform::crypt
