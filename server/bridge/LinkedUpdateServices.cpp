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

}  // namespace

int LinkedUpdateServices::decodeSetting(const std::string& name, std::string& value) {
    return nbridgeDecodeAndValidateSetting(name, value);
}

// The bridge's fetches take no time limit of their own: each runs on a thread that the update's limit
// may leave behind, holding its own copies of what it reads and writes.
int LinkedUpdateServices::httpGet(const std::string& url, std::vector<char>& body, const UpdateLimit& limit) {
    struct Fetch {
        std::string url;
        std::vector<char> body;
        int rc = -1;
    };
    auto fetch = std::make_shared<Fetch>();
    fetch->url = url;
    if (!callWithin(limit, [fetch] { fetch->rc = nbridgeHttpGet(fetch->url.c_str(), nullptr, fetch->body); }))
        return kOutOfTime;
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
    if (!callWithin(limit, [validation, time] {
            validation->rc = nbridgeValidateCertByteBufferEx(time, toBuffer(validation->der), validation->status);
        }))
        return kOutOfTime;
    if (validation->rc != 0) return validation->rc;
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
