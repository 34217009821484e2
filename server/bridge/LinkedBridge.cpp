#include "server/bridge/LinkedBridge.h"

#include "common/lib/util/String.h"
#include "project/xol/control/api/LumoBridge.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"

// The ceremony state is not defined in this build yet: the calls that need it answer as the bridge's own
// stand-ins do, with a failure that says so.
namespace Server {
namespace {
std::string notAvailable(const std::string& what) { return what + " is not available in this build of LumoBridge."; }
constexpr int kUnknownError = 41;
}  // namespace

CControl* LinkedBridge::createControl() { return nullptr; }
void LinkedBridge::destroyControl(CControl*) {}

void LinkedBridge::beforeLoad(CControl*& control) { Before_Load(control); }

void LinkedBridge::getMParameters(CControl*& control, std::string& name, std::string& value, std::string& err,
                                  int& code) {
    Get_MParameters(control, name, value, err, code);
}

void LinkedBridge::afterLoad(CControl*&, LogSettings&, std::string& err, int& code, CertInfo&, std::vector<int>&) {
    err = notAvailable("Loading the approval parameters");
    code = kUnknownError;
}

int LinkedBridge::getCertificateList(CControl* control, std::vector<std::string>& certs, std::string& err,
                                     std::vector<int>& subCodes) {
    return nbridgeGetCertificateList(control, certs, err, subCodes);
}

int LinkedBridge::getCertDetails(const std::string& certificate, CertInfo& info) {
    CertDetails details;
    const int r = nbridgeGetCertDetails(Meridane::Util::String(certificate.c_str()), details);
    if (r != 0) return r;
    info = CertInfo{details.subject,   details.issuer,    details.serialNumber, details.validFrom,
                    details.validTo,   details.publicKey, details.thumbprint,   details.keyUsage};
    return 0;
}

bool LinkedBridge::buildCalculateHashRequest(CControl*& control, std::string& issuer, std::string& serialNumber,
                                             std::vector<std::string>& outTokens, std::string& err, int& code,
                                             std::vector<int>& subCodes) {
    return build_calculate_hash_request(control, issuer, serialNumber, outTokens, err, code, subCodes);
}

void LinkedBridge::resHash1(CControl*&, std::string&, std::string& token, unsigned int& count) {
    token.clear();
    count = 0;
}

void LinkedBridge::finishApprovals(CControl*&, std::string& err, int& code, std::vector<std::string>&, std::string&,
                                   std::vector<int>&) {
    err = notAvailable("Finishing the approvals");
    code = 104;
}

}  // namespace Server
