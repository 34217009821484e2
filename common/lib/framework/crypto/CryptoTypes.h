#pragma once
// Service ids, algorithm codes and the signature parameters that cross the service interfaces.
#include <cstdint>

#include "common/lib/framework/util/String.h"

namespace Korvath::Crypto {

using Korvath::Util::String;

// Service ids of ICryptoServiceProvider::getService.
enum CryptoServiceId : int32_t {
    kHashing = 1,
    kSigGeneration = 2,
    kSigVerification = 3,
    kSymEncryption = 4,
    kSymDecryption = 5,
    kAsymEncryption = 6,
    kAsymDecryption = 7,
    kSecureRandom = 8,
    kSymKeyGeneration = 9,
    kAsymKeyGeneration = 10,
    kAsymKeyGenerationEx = 11,
    kAsymKeyExportation = 12,
    kIdListing = 13,
    kCertGeneration = 14,
    kCertValidation = 15,
    kCertDecoding = 16,
    kSigMsgGeneration = 17,
    kSigMsgVerification = 18,
    kCryptMsgDecoding = 19,
    kHmac = 20,
};

// Module ids of getModuleId.
enum ModuleId : int32_t { kCapiModule = 1, kCmlModule = 2, kCamModule = 3 };

// HashAlg: 1 SHA-1 (0 taken as SHA-1), 2 MD5, 3 MD2, 5 SHA-256, 6 SHA-384, 7 SHA-512.
enum HashAlg : int32_t { kSha1 = 1, kMd5 = 2, kMd2 = 3, kSha256 = 5, kSha384 = 6, kSha512 = 7 };
// SigAlg: 1 RSA-SHA1, 2 DSA-SHA1, 3 RSA-MD5, 5 RSA-SHA256, 6 RSA-SHA384, 7 RSA-SHA512.
enum SigAlg : int32_t {
    kRsaSha1 = 1, kDsaSha1 = 2, kRsaMd5 = 3, kRsaSha256 = 5, kRsaSha384 = 6, kRsaSha512 = 7
};
enum AsymKeyAlg : int32_t { kRsa = 1, kDsa = 2, kEcdsa = 3 };
enum PaddingType : int32_t { kPkcs1v15 = 1, kPkcs1Oaep = 2 };
enum SymAlg : int32_t { kDes = 1, kTdes = 2, kRc2 = 4, kRse = 5 };

// Signature parameters: the hash algorithm and options (bit 0x1 keeps CryptoAPI's byte order).
struct SigParams {
    SigParams(int32_t hashAlgorithm, int32_t options) : hashAlg(hashAlgorithm), option(options) {}
    int32_t hashAlg;
    int32_t option;
};
constexpr int32_t kSigOptionCapiByteOrder = 0x1;

String serviceIdToString(int32_t id);
String asymKeyAlgToString(int32_t alg);
String paddingToString(int32_t padding);
String symAlgToString(int32_t alg);

}  // namespace Korvath::Crypto
