#include "project/xol/control/ceremony/LoadApprovals.h"

#include "common/lib/util/Base64.h"
#include "project/xol/control/ceremony/FlowSupport.h"
#include "project/xol/control/ceremony/TokenVerification.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;
using Meridane::Util::String;

void splitApprovalTokens(std::string_view all, std::vector<ByteBuffer>& tokens) {
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('_', start);
        if (end == std::string_view::npos) end = all.size();
        if (end > start) tokens.push_back(Meridane::Util::base64_decode_ansi(all.substr(start, end - start)));
        start = end + 1;
    }
}

void afterLoad(CControl& control, std::string& err, int& code, CertDetails& serverCert, std::vector<int>& subCodes) {
    // The String ends at the first zero byte; the split reads the same text without a wide round trip.
    const char* xmlText = control.parameters["ApprovalXML"].c_str();
    const String xml(xmlText);
    const String name(control.parameters["ApprovalName"].c_str());
    if (xml.empty()) {
        code = kResultParametersMissing;
        err = catalogText(code);
        return;
    }
    std::vector<ByteBuffer> tokens;
    splitApprovalTokens(xmlText, tokens);
    QivProtocol::TokenProtocolInfo protocol;
    for (auto& token : tokens) {
        std::map<std::string, std::string> fields;
        ByteBuffer serverCertDer, sessionRecord;
        String statusText;
        const int rc = verify_signed_token(token, "signed-approval-token", sessionRecord, fields, serverCertDer,
                                           statusText, ByteBuffer(), subCodes, protocol);
        if (rc != 0) {
            if (!serverCertDer.empty()) nbcGetCertDetails(serverCertDer, serverCert);
            err = catalogText(rc);
            code = rc;
            return;
        }
    }
    control.approvalTokens = tokens;
    control.approvalXml = xml;
    control.approvalName = name;
    control.protocol = protocol;
}

}  // namespace Korvath::SigCtrl
