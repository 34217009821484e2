#pragma once
// The signing page's side of a ceremony over wss: the requests it sends and the replies it reads.
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/ledrane/LedraneCeremony.h"
#include "tests/support/wsclient/WsClient.h"

namespace testsupport::ceremony {

struct Reply {
    std::string type, errCode, errMessage, outToken, signedToken;
    int certs = 0;
};

// The members of a reply the tests look at; type "none" when nothing came.
Reply parseReply(const std::string& text);
// Escapes a text for a JSON string.
std::string jsonText(const std::string& text);

class PageClient {
public:
    // Connects to 127.0.0.1:port and reads the VERSION greeting; null (and `error`) on failure.
    static std::unique_ptr<PageClient> connect(int port, std::string* error = nullptr, int timeoutSeconds = 30);

    Reply next();
    // "params" with the approval tokens; the CERT_LIST (or ERROR) reply.
    Reply sendParams(const std::string& approvalXml);
    // "certName" for a certificate: the INFO reply, then the OUT_TOKENs; `last` is the last reply read.
    std::vector<std::string> choose(X509* cert, int approvals, Reply& last);
    // Each "inToken"; the reply to the last one.
    Reply sendHashTokens(const std::vector<std::string>& tokens);
    TestSupport::WsClient& socket() { return *ws_; }

private:
    explicit PageClient(std::unique_ptr<TestSupport::WsClient> ws) : ws_(std::move(ws)) {}
    std::unique_ptr<TestSupport::WsClient> ws_;
};

// One whole ceremony of `approvals` documents signed with `cert`, checked by the stand-in server product;
// empty when the final token verifies, else what went wrong.
std::string runCeremony(PageClient& page, Ledrane::Ceremony& server, X509* cert, int approvals);

}  // namespace testsupport::ceremony
