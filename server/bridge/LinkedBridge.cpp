/*
 * Carries each call of the request handler's bridge interface over to an exported function of the
 * bridge library, converting where the two sides use different types: certificate details become a
 * CertInfo, and byte buffers become strings or the reverse. The object keeps no state of its own;
 * what a connection has reached lies behind the CControl pointer its caller passes in. Error
 * texts, codes and sub-codes are handed on as the library sets them.
 */
#include "server/bridge/LinkedBridge.h"

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/String.h"
#include "project/xol/control/api/LumoBridge.h"

namespace Server {
namespace {
CertInfo toCertInfo(const CertDetails& d) {
    return CertInfo{d.subject, d.issuer, d.serialNumber, d.validFrom, d.validTo, d.publicKey, d.thumbprint,
                    d.keyUsage};
}
}  // namespace

// The bridge makes the ceremony state itself in Before_Load; End_Session releases it.
CControl* LinkedBridge::createControl() { return nullptr; }
void LinkedBridge::destroyControl(CControl* control) {
    // A connection that ends before beforeLoad still holds the null from createControl, and then
    // there is nothing to release.
    if (control) End_Session(control);
}

// The pointer goes by reference so that the library can store the state it makes in the caller's
// own variable.
void LinkedBridge::beforeLoad(CControl*& control) { Before_Load(control); }

void LinkedBridge::getMParameters(CControl*& control, std::string& name, std::string& value, std::string& err,
                                  int& code) {
    Get_MParameters(control, name, value, err, code);
}

void LinkedBridge::afterLoad(CControl*& control, LogSettings& settings, std::string& err, int& code,
                             CertInfo& serverCert, std::vector<int>& subCodes) {
    CertDetails details;
    After_Load(control, settings.maxFiles, settings.maxFileSize, settings.certDetails, settings.logLevel, err, code,
               details, subCodes);
    // Runs whatever `code` says, so serverCert is overwritten after a failure too.
    serverCert = toCertInfo(details);
}

int LinkedBridge::getCertificateList(CControl* control, std::vector<std::string>& certs, std::string& err,
                                     std::vector<int>& subCodes) {
    return nbridgeGetCertificateList(control, certs, err, subCodes);
}

int LinkedBridge::getCertDetails(const std::string& certificate, CertInfo& info) {
    CertDetails details;
    const int r = nbridgeGetCertDetails(Meridane::Util::String(certificate.c_str()), details);
    // On failure `info` keeps what the caller had in it.
    if (r != 0) return r;
    info = toCertInfo(details);
    return 0;
}

bool LinkedBridge::buildCalculateHashRequest(CControl*& control, std::string& issuer, std::string& serialNumber,
                                             std::vector<std::string>& outTokens, std::string& err, int& code,
                                             std::vector<int>& subCodes) {
    return build_calculate_hash_request(control, issuer, serialNumber, outTokens, err, code, subCodes);
}

void LinkedBridge::resHash1(CControl*& control, std::string& inToken, std::string& token, unsigned int& count) {
    Meridane::Util::ByteBuffer bytes;
    Res_Hash1(control, inToken, bytes, count);
    // An empty buffer gives an empty token, so nothing of an earlier value stays in it.
    token.assign(reinterpret_cast<const char*>(bytes.data()), bytes.empty() ? 0 : static_cast<size_t>(bytes.size()));
}

void LinkedBridge::finishApprovals(CControl*& control, std::string& err, int& code,
                                   std::vector<std::string>& hashTokens, std::string& signedToken,
                                   std::vector<int>& subCodes) {
    std::vector<Meridane::Util::ByteBuffer> tokens;
    tokens.reserve(hashTokens.size());
    // One buffer for each token, in the same order. The length is passed as an int, so a token has
    // to stay below 2 GiB.
    for (const auto& t : hashTokens) tokens.emplace_back(t.data(), static_cast<int>(t.size()));
    Finish_Approvals(control, err, code, tokens, signedToken, subCodes);
}

}  // namespace Server
