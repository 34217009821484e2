/*
 * Declares the bridge implementation that calls the linked library directly. It has no fields:
 * what lasts between calls is reached through the CControl pointer that the caller keeps.
 * createControl yields only null, beforeLoad lets the library put the state there and
 * destroyControl gives it back, so the other calls on a control belong between those two.
 */
#pragma once
// The request handler's bridge: the exports of the linked bridge library.
#include "server/core/Bridge.h"

namespace Server {
class LinkedBridge : public IBridge {
public:
    CControl* createControl() override;
    void destroyControl(CControl* control) override;
    void beforeLoad(CControl*& control) override;
    void getMParameters(CControl*& control, std::string& name, std::string& value, std::string& err,
                        int& code) override;
    void afterLoad(CControl*& control, LogSettings& settings, std::string& err, int& code, CertInfo& serverCert,
                   std::vector<int>& subCodes) override;
    int getCertificateList(CControl* control, std::vector<std::string>& certs, std::string& err,
                           std::vector<int>& subCodes) override;
    int getCertDetails(const std::string& certificate, CertInfo& details) override;
    bool buildCalculateHashRequest(CControl*& control, std::string& issuer, std::string& serialNumber,
                                   std::vector<std::string>& outTokens, std::string& err, int& code,
                                   std::vector<int>& subCodes) override;
    // `token` holds raw bytes, not text: go by its size, since a zero byte may occur inside it.
    void resHash1(CControl*& control, std::string& inToken, std::string& token, unsigned int& count) override;
    void finishApprovals(CControl*& control, std::string& err, int& code, std::vector<std::string>& hashTokens,
                         std::string& signedToken, std::vector<int>& subCodes) override;
};
}  // namespace Server
