#pragma once
// The bridge library as the request handler sees it. The linked library stands behind this in the
// executable; tests put a fake here.
#include <string>
#include <vector>

#include "server/core/CertInfo.h"

class CControl;

namespace Server {

struct LogSettings {
    int maxFiles = 20;
    int maxFileSize = 1000;
    int certDetails = 0;
    int logLevel = 1;
};

class IBridge {
public:
    virtual ~IBridge() = default;

    // The connection's ceremony state in its initial state, and its destruction.
    virtual CControl* createControl() = 0;
    virtual void destroyControl(CControl* control) = 0;

    virtual void beforeLoad(CControl*& control) = 0;
    virtual void getMParameters(CControl*& control, std::string& name, std::string& value, std::string& err,
                                int& code) = 0;
    virtual void afterLoad(CControl*& control, LogSettings& settings, std::string& err, int& code,
                           CertInfo& serverCert, std::vector<int>& subCodes) = 0;
    virtual int getCertificateList(CControl* control, std::vector<std::string>& certs, std::string& err,
                                   std::vector<int>& subCodes) = 0;
    virtual int getCertDetails(const std::string& certificate, CertInfo& details) = 0;
    virtual bool buildCalculateHashRequest(CControl*& control, std::string& issuer, std::string& serialNumber,
                                           std::vector<std::string>& outTokens, std::string& err, int& code,
                                           std::vector<int>& subCodes) = 0;
    // `token` receives the decoded bytes; `count` the connection's received-hash count.
    virtual void resHash1(CControl*& control, std::string& inToken, std::string& token, unsigned int& count) = 0;
    virtual void finishApprovals(CControl*& control, std::string& err, int& code, std::vector<std::string>& hashTokens,
                                 std::string& signedToken, std::vector<int>& subCodes) = 0;
};

}  // namespace Server
