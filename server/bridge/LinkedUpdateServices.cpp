#include "server/bridge/LinkedUpdateServices.h"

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

int LinkedUpdateServices::httpGet(const std::string& url, std::vector<char>& body) {
    return nbridgeHttpGet(url.c_str(), nullptr, body);
}

int LinkedUpdateServices::validateCertificate(int64_t time, const std::vector<unsigned char>& der, int& overall,
                                              std::string& statusText) {
    Meridane::Crypto::CertStatus status;
    const int rc = nbridgeValidateCertByteBufferEx(time, toBuffer(der), status);
    if (rc != 0) return rc;
    overall = status.getOverallStatus(0);
    statusText = certStatusToText(status);
    return 0;
}

int LinkedUpdateServices::signerFacts(const std::vector<unsigned char>& der, SignerFacts& facts) {
    CertDetails details;
    const int rc = nbridgeGetCertDetailsByteBuffer(toBuffer(der), details);
    if (rc != 0) return rc;
    facts.subject = details.subject;
    facts.tlsServer = details.isTlsServer;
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
