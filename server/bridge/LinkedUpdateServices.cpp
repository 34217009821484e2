#include "server/bridge/LinkedUpdateServices.h"

#include <memory>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "server/core/CertificateNames.h"

namespace Server {
namespace {

Meridane::Util::ByteBuffer toBuffer(const std::vector<unsigned char>& bytes) {
    return Meridane::Util::ByteBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

std::string certStatusToText(const Meridane::Crypto::CertStatus& s) {
    auto v = [](int32_t value) { return value == 0 ? "false" : value == 2 ? "unknown" : "true"; };
    return std::string("Signature Invalid = ") + v(s.signatureInvalid) + "; Expired = " + v(s.expired) +
           "; Currently Expired = " + v(s.currentlyExpired) + "; Not Yet Valid = " + v(s.notYetValid) +
           "; Untrusted = " + v(s.untrusted) + "; Revoked = " + v(s.revoked) + "; Self Signed = " + v(s.selfSigned) +
           "; Path Incomplete = " + v(s.pathIncomplete) + "; Path Invalid = " + v(s.pathInvalid) + ".";
}

// What is left of the limit for the bridge; -1 without a deadline. The call's fetches end by the deadline on
// their own, so a call that callWithin gives up on does not go on long after it (nor keep the validation lock).
long long millisecondsLeft(const UpdateLimit& limit) {
    const int64_t left = limit.remaining();
    return left == UpdateLimit::kUnbounded ? -1 : static_cast<long long>(left / 10'000);
}

}  // namespace

int LinkedUpdateServices::decodeSetting(const std::string& name, std::string& value) {
    return nbridgeDecodeAndValidateSetting(name, value);
}

// Each bridge call runs on a thread that a stop request may leave behind, holding its own copies of what it
// reads and writes.
int LinkedUpdateServices::httpGet(const std::string& url, std::vector<char>& body, const UpdateLimit& limit) {
    struct Fetch {
        std::string url;
        std::vector<char> body;
        int rc = -1;
    };
    auto fetch = std::make_shared<Fetch>();
    fetch->url = url;
    const long long left = millisecondsLeft(limit);
    if (!callWithin(limit, [fetch, left] {
            fetch->rc = left < 0 ? nbridgeHttpGet(fetch->url.c_str(), nullptr, fetch->body)
                                 : nbridgeHttpGetWithin(fetch->url.c_str(), fetch->body, left);
        }))
        return kOutOfTime;
    // A download the deadline cut short failed for want of time, not for what the endpoint said.
    if (fetch->rc != 0 && limit.remaining() == 0) return kOutOfTime;
    body = std::move(fetch->body);
    return fetch->rc;
}

int LinkedUpdateServices::validateCertificate(int64_t time, const std::vector<unsigned char>& der, int& overall,
                                              std::string& statusText, const UpdateLimit& limit) {
    struct Validation {
        std::vector<unsigned char> der;
        Meridane::Crypto::CertStatus status;
        int rc = -1;
    };
    auto validation = std::make_shared<Validation>();
    validation->der = der;
    const long long left = millisecondsLeft(limit);
    if (!callWithin(limit, [validation, time, left] {
            const auto der = toBuffer(validation->der);
            validation->rc = left < 0 ? nbridgeValidateCertByteBufferEx(time, der, validation->status)
                                      : nbridgeValidateCertByteBufferWithin(time, der, validation->status, left);
        }))
        return kOutOfTime;
    // The bridge refuses to start a validation once the deadline has passed.
    if (validation->rc != 0) return limit.remaining() == 0 ? kOutOfTime : validation->rc;
    overall = validation->status.getOverallStatus(0);
    statusText = certStatusToText(validation->status);
    return 0;
}

int LinkedUpdateServices::signerFacts(const std::vector<unsigned char>& der, SignerFacts& facts) {
    CertDetails details;
    const int rc = nbridgeGetCertDetailsByteBuffer(toBuffer(der), details);
    if (rc != 0) return rc;
    facts.subject = details.subject;
    // Not the details' flag: it also holds for a certificate without the extended key usage extension.
    facts.tlsServer = declaresTlsServerUsage(der);
    facts.commonNames = commonNamesOf(der);
    return 0;
}

int LinkedUpdateServices::certificateFacts(const std::string& certificate, CertFacts& facts) {
    CertDetails details;
    const int rc = nbridgeGetCertDetails(Meridane::Util::String(certificate.c_str()), details);
    if (rc != 0) return rc;
    facts.thumbprint = details.thumbprint;
    facts.validTo = details.validTo;
    return 0;
}

int LinkedUpdateServices::privateDecrypt(const std::string& pemKey, const std::string& passPhrase,
                                         const std::vector<unsigned char>& data, std::vector<unsigned char>& plain) {
    return nbridgePrivateDecrypt(pemKey.c_str(), passPhrase.c_str(), data.data(), static_cast<unsigned>(data.size()),
                                 plain);
}

std::shared_ptr<CDUT::CDUTObj> LinkedUpdateServices::heldCdut() {
    std::shared_ptr<CDUT::CDUTObj> cdut;
    GetCdut(cdut);
    return cdut;
}

void LinkedUpdateServices::holdCdut(const std::shared_ptr<CDUT::CDUTObj>& cdut) { SetCdut(cdut); }

}  // namespace Server
