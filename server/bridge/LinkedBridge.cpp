#include "server/bridge/LinkedBridge.h"

#include "project/xol/control/api/LumoBridge.h"

// The ceremony state and the certificate details are not defined in this build yet: the calls that need
// them answer as the bridge's own stand-ins do, with a failure that says so.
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

int LinkedBridge::getCertDetails(const std::string&, CertInfo&) { return kUnknownError; }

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
