/*
 * Maps the numeric codes of services and algorithms to fixed display names, where a code without a
 * case gives an "unknown" text instead of an error.
 */
#include "common/lib/framework/crypto/CryptoTypes.h"

namespace Korvath::Crypto {

// Ids 11 and 20 have no case here and give the default text, so that text does not prove that an
// id is invalid.
String serviceIdToString(int32_t id) {
    switch (id) {
    case 1: return u"Hashing Service";
    case 2: return u"SigGeneration Service";
    case 3: return u"SigVerification Service";
    case 4: return u"SymEncryption Service";
    case 5: return u"SymDecryption Service";
    case 6: return u"AsymEncryption Service";
    case 7: return u"AsymDecryption Service";
    case 8: return u"SecureRandom Service";
    case 9: return u"SymKeyGeneration Service";
    case 10: return u"AsymKeyGeneration Service";
    case 12: return u"AsymKeyExportation Service";
    case 13: return u"IdListing Service";
    case 14: return u"CertGeneration Service";
    case 15: return u"CertValidation Service";
    case 16: return u"CertDecoding Service";
    case 17: return u"SigMsgGeneration Service";
    case 18: return u"SigMsgVerification Service";
    case 19: return u"CryptMsgDecoding Service";
    default: return u"Unknown Service!";
    }
}

String asymKeyAlgToString(int32_t alg) {
    switch (alg) {
    case 1: return u"RSA";
    case 2: return u"DSA";
    case 3: return u"ECDSA";
    default: return u"unknown";
    }
}

// Padding 0, which AsymParams accepts as PKCS#1 v1.5, gives "unknown" here; only the explicit
// codes 1 and 2 have names.
String paddingToString(int32_t padding) {
    switch (padding) {
    case 1: return u"PKCS#1 v1.5";
    case 2: return u"PKCS#1 OAEP";
    default: return u"unknown";
    }
}

// The codes skip 3, matching the SymAlg enumeration.
String symAlgToString(int32_t alg) {
    switch (alg) {
    case 1: return u"DES";
    case 2: return u"TDES";
    case 4: return u"RC2";
    case 5: return u"RSE";
    default: return u"unknown";
    }
}

}  // namespace Korvath::Crypto
