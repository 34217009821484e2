#include "project/xol/control/ceremony/LoadApprovals.h"

#include <functional>
#include <string>

#include "common/lib/util/Base64.h"
#include "project/xol/control/ceremony/FlowSupport.h"
#include "project/xol/control/ceremony/TokenVerification.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;
using Meridane::Util::String;

bool forEachApprovalToken(std::string_view all, const std::function<bool(ByteBuffer)>& take) {
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('_', start);
        if (end == std::string_view::npos) end = all.size();
        if (end > start && !take(Meridane::Util::base64_decode_ansi(all.substr(start, end - start)))) return false;
        start = end + 1;
    }
    return true;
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
    // Each token is decoded when its turn comes and verified before the next: a text of a million pieces
    // ends at the first that does not verify instead of being held decoded all at once.
    std::vector<ByteBuffer> tokens;
    QivProtocol::TokenProtocolInfo protocol;
    // The load takes all of its tokens or none: one reading of the verification settings serves them all.
    const Bridge::RegistryReadScope settings;
    const bool verified = forEachApprovalToken(xmlText, [&](ByteBuffer token) {
        std::map<std::string, std::string> fields;
        ByteBuffer serverCertDer, sessionRecord;
        String statusText;
        const int rc = verify_signed_token(token, "signed-approval-token", sessionRecord, fields, serverCertDer,
                                           statusText, ByteBuffer(), subCodes, protocol);
        if (rc != 0) {
            if (!serverCertDer.empty()) nbcGetCertDetails(serverCertDer, serverCert);
            err = catalogText(rc);
            code = rc;
            return false;
        }
        tokens.push_back(std::move(token));
        return true;
    });
    if (!verified) return;
    control.approvalTokens = tokens;
    control.approvalXml = xml;
    control.approvalName = name;
    control.protocol = protocol;
}

}  // namespace Korvath::SigCtrl
