#pragma once
// The certificate and key operations the ceremony flows need, as replaceable function objects. The
// product uses the defaults; a test replaces one entry and puts them back with resetCeremonyServices.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/bridgebase/ExportedTypes.h"

namespace Meridane::Crypto {
struct CertStatus;
}

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;
using Meridane::Util::String;

struct CeremonyServices {
    // The user's certificates as Base64 DER texts; 0 or the store module's code.
    std::function<int(std::vector<std::string>& certs)> listCertificates;
    // Validation at the current time with the chain from the store; 0 when it could run.
    std::function<int(const ByteBuffer& der, Meridane::Crypto::CertStatus& status)> validateCertificate;
    // Intermediates, roots, CRLs and OCSP responses of a certificate (Base64 texts); 0 on success.
    std::function<int(const ByteBuffer& der, std::vector<String>& intermediates, std::vector<String>& roots,
                      std::vector<String>& crls, std::vector<String>& ocsps)>
        certificateChain;
    // RSA/SHA-256 signature of data with the key of a stored certificate; 0 on success.
    std::function<int(const ByteBuffer& der, const ByteBuffer& data, ByteBuffer& signature)> signData;
    // Signature of a finished SHA-256 digest with the key of a stored certificate: 0, or the result code of
    // the failure (a cancelled PIN, a missing key, an answer that is not Base64, or 41).
    std::function<int(const ByteBuffer& der, const ByteBuffer& digest, ByteBuffer& signature)> signDigest;
    // Seconds since 1970.
    std::function<int64_t()> now;
    // Milliseconds on a clock that only goes forward (from an arbitrary start): the age of what a ceremony
    // keeps, which setting the wall clock neither renews nor ends.
    std::function<int64_t()> monotonicMs;
    // The folder the PFS library is loaded from (the running executable's).
    std::function<std::string()> moduleFolder;
};

CeremonyServices& ceremonyServices();
void resetCeremonyServices();

// The flows ask through these, so the ceremony's cache stands in front of whichever services are in place:
// inside a ceremony's cache scope a validation or a chain of the same certificate answers again while it
// is no older than kCeremonyCacheMaxAgeSeconds on the monotonic clock; outside any scope every call asks the service.
int cachedValidation(const ByteBuffer& der, Meridane::Crypto::CertStatus& status);
// A validation made now whatever the cache holds, for a decision to offer or to choose a certificate; the
// cache keeps it for the approvals that follow.
int freshValidation(const ByteBuffer& der, Meridane::Crypto::CertStatus& status);
int cachedCertificateChain(const ByteBuffer& der, std::vector<String>& intermediates, std::vector<String>& roots,
                           std::vector<String>& crls, std::vector<String>& ocsps);

// The details of a certificate given as its Base64 text (nbcGetCertDetails), read once per ceremony.
int cachedCertDetails(const std::string& text, CertDetails& details);
// The ceremony's latest listing of the store when it has one (what the page was offered), else a new one.
int keptOrNewListing(std::vector<std::string>& certs);

}  // namespace Korvath::SigCtrl
