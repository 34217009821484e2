#pragma once
// Validation of one certificate with its chain from the user's stores, revocation included, and the
// chain with its revocation data for embedding in tokens.
#include <cstdint>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"

// 0 when the validation ran (the findings are in `status`); -1, 7 or 20 when it could not.
int nbcValidateCertEx(const Meridane::Util::ByteBuffer& der, Meridane::Crypto::CertStatus& status, long long time);
int nbcValidateCert(const Meridane::Util::ByteBuffer& der, Meridane::Crypto::CertStatus& status);
// Appends the intermediates, roots, CRLs and OCSP responses (base64) of the certificate's chain at the
// current time; 0, or the failing step's code.
int nbcGetCertificateChain(const Meridane::Util::ByteBuffer& der, std::vector<Meridane::Util::String>& intermediates,
                           std::vector<Meridane::Util::String>& roots, std::vector<Meridane::Util::String>& crls,
                           std::vector<Meridane::Util::String>& ocspResponses);

namespace Nbc {

// Sorts the store's chain list into intermediates and self-issued roots (the end certificate skipped).
void breakCertChain(const char* endText, char** chain, char*** intermediates, char*** roots, int& code);
void validateCertWithChainEx(const char* endText, char** intermediates, int64_t time, char** roots, unsigned* flags,
                             int& code);

}  // namespace Nbc
