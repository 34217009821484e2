#pragma once
// Pure translations between the framework's algorithm codes, object identifiers, CryptoAPI algorithm
// ids and provider types, and the flat form of a public-key info.
#include <cstdint>

#include "common/lib/framework/util/ByteBuffer.h"
#include "platform/crypt/Types.h"

namespace Korvath::Crypto::CAPIMisc {

using Korvath::Util::ByteBuffer;

int32_t contentTypeFromOID(const char* oid);   // 0 for an unknown identifier
int32_t oIDToAsymKeyAlg(const char* oid);
int32_t oIDToSigAlg(const char* oid);
int32_t oIDToHashAlg(const char* oid);
const char* asymKeyAlgToOID(int32_t alg);
const char* sigAlgToOID(int32_t alg);
platform::crypt::ALG_ID hashAlgToCAPIAlgId(int32_t alg);
uint32_t asymKeyAlgToProviderType(int32_t alg);

// From the blob header of a raw private key; unknown key algorithm: InvalidArgumentException.
void getKeyAndProviderTypeFromRawPrivKey(const ByteBuffer& blob, int32_t* keySpec, uint32_t* providerType);

// Flat form: NUL-terminated OID, u32 P + P parameter bytes, u32 K + K key bytes, u32 unused bits.
void serializePubKeyInfo(const platform::crypt::CERT_PUBLIC_KEY_INFO* info, ByteBuffer* out);
// A buffer shorter than what it announces, or an OID without its NUL: InvalidArgumentException.
void deserializePubKeyInfo(const ByteBuffer& flat, platform::crypt::CERT_PUBLIC_KEY_INFO* info);

}  // namespace Korvath::Crypto::CAPIMisc
