#pragma once
// The certificate-store side of a validation: the chain the user's stores build for a certificate, and
// NULL-terminated arrays of base64 texts on the C heap.
#include <cstddef>
#include <string>
#include <vector>

#include "project/xol/control/nativebridgecrypto/CertUtil.h"

namespace Nbc {

// Standard base64 of the bytes, without line breaks.
std::string base64Text(const unsigned char* data, size_t n);
// A NULL-terminated copy of the texts on the C heap (null when memory runs out).
char** toTextArray(const std::vector<std::string>& texts);

// The chain the stores build for the certificate's DER, the certificate first: each element's DER, `trusted`
// when the chain has no trust error, code 0 (-1 when none could be built). Built without checking its
// signatures when `leavingSignatures`, unless the thread's snapshot already holds the checked one.
// `settled` is true when the result is what a checked build gives; a trusted chain that is not settled is
// trusted only if its signatures hold: the caller verifies them, and then records the chain with
// keepCheckedTrustChain, or asks for the checked chain.
struct StoreTrustChain {
    std::vector<Bytes> ders;
    bool trusted = false;
    bool settled = false;
    int code = -1;
};
StoreTrustChain storeTrustChain(const Bytes& der, bool leavingSignatures);
// Hands `chain` (trusted or not) out as the checked chain of the certificate for the rest of the thread's
// snapshot; nothing without one.
void keepCheckedTrustChain(const Bytes& der, const StoreTrustChain& chain);
// While one lives on a thread, a chain built for a certificate is handed out again to the thread's later
// requests: one bridge call sees one state of the stores (its validation and the token's certificate bundle
// ask for the same chain). Nests.
class StoreChainSnapshot {
public:
    StoreChainSnapshot();
    ~StoreChainSnapshot();
    StoreChainSnapshot(const StoreChainSnapshot&) = delete;
    StoreChainSnapshot& operator=(const StoreChainSnapshot&) = delete;
};

// Frees each text and the array; null is accepted.
void freeCertificateList(char** list);

}  // namespace Nbc
