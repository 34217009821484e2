#pragma once
// The certificate-store side of a validation: the chain the user's stores build for a certificate, as
// NULL-terminated arrays of base64 texts on the C heap.
#include <cstddef>
#include <string>
#include <vector>

namespace Nbc {

// Standard base64 of the bytes, without line breaks.
std::string base64Text(const unsigned char* data, size_t n);
// A NULL-terminated copy of the texts on the C heap (null when memory runs out).
char** toTextArray(const std::vector<std::string>& texts);

// The elements of the chain the stores build for the base64 certificate, the certificate first. `trusted`
// is true when the chain has no trust error. Null with a non-zero code on failure.
char** getCertificateTrustChain(const char* certificateText, bool& trusted, int& code);
// The same chain built without checking its signatures, unless the thread's snapshot already holds the
// checked one. `settled` is true when the result is what getCertificateTrustChain gives; a trusted chain
// that is not settled is trusted only if its signatures hold: the caller verifies them, and then records
// the chain with keepCheckedTrustChain, or asks getCertificateTrustChain.
char** getTrustChainLeavingSignatures(const char* certificateText, bool& trusted, bool& settled, int& code);
// Hands `texts` (trusted or not) out as the checked chain of the certificate for the rest of the thread's
// snapshot; nothing without one.
void keepCheckedTrustChain(const char* certificateText, const std::vector<std::string>& texts, bool trusted);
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
