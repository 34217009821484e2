#include "project/xol/control/ceremony/FinishApprovals.h"

#include <cstring>

#include "common/lib/util/Base64.h"
#include "common/lib/util/Exception.h"
#include "project/xol/control/ceremony/FlowSupport.h"
#include "project/xol/control/ceremony/HashSigning.h"
#include "project/xol/control/ceremony/TokenVerification.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;
using Meridane::Util::String;

bool claimHashTokenPlace(CControl& control, const std::string& sessionText) {
    const ByteBuffer echoed = Meridane::Util::base64_decode_ansi(sessionText);
    if (echoed.size() < kSessionRecordSize) return false;
    control.answeredRecords.resize(control.sessionRecords.size());
    for (size_t i = 0; i < control.sessionRecords.size(); ++i) {
        const ByteBuffer& record = control.sessionRecords[i];
        if (record.size() < kSessionRecordSize ||
            std::memcmp(record.data(), echoed.data(), kSessionRecordSize) != 0)
            continue;
        if (control.answeredRecords[i]) return false;
        control.answeredRecords[i] = true;
        return true;
    }
    return false;
}

void finishApprovals(CControl& control, std::string& err, int& code, std::vector<ByteBuffer>& hashTokens,
                     std::string& signedToken, std::vector<int>& subCodes) {
    err.clear();
    // Signed with the control's own record: no further copy of the key is made.
    SigningCertificateRecord& record = control.signingCertificate;
    const std::vector<ByteBuffer> sessionRecords = control.sessionRecords;
    const std::vector<ByteBuffer> dataHashes = control.dataHashes;
    // Each token answers the approval at its position: as many tokens as approvals, no more, no fewer.
    if (hashTokens.empty() || hashTokens.size() != sessionRecords.size()) {
        coreLog(1, "Finish_Approvals received %d hash tokens for %d approvals.\n", static_cast<int>(hashTokens.size()),
                static_cast<int>(sessionRecords.size()));
        err = catalogText(kResultInvalidTokenId);
        code = kResultInvalidTokenId;
        return;
    }
    // The records were made for one certificate; a hash is never signed with another one (a later listing
    // may have adopted or dropped a PEM-files certificate).
    if (!(record.certificate == control.recordsCertificate)) {
        coreLogLine(1, "The signing certificate is not the one the approvals were built for.\n");
        err = catalogText(kResultInvalidTokenId);
        code = kResultInvalidTokenId;
        return;
    }
    try {
        // The hash tokens make one signed token or none: one reading of the settings serves them all.
        const Bridge::RegistryReadScope settings;
        String statusText;
        QivProtocol::TokenProtocolInfo protocol;
        for (size_t i = 0; i < hashTokens.size(); ++i) {
            ByteBuffer sessionRecord = sessionRecords[i];
            const ByteBuffer& dataHash = dataHashes[i];
            std::map<std::string, std::string> fields;
            ByteBuffer serverCert;
            int rc = verify_signed_token(hashTokens[i], "signed-hash-token", sessionRecord, fields, serverCert,
                                         statusText, dataHash, subCodes, protocol);
            if (rc == 0) rc = sign_hash(record, serverCert, hashTokens[i], fields, protocol, sessionRecord, hashTokens[i]);
            if (rc != 0) {
                err = withStatus(rc, statusText);
                code = rc;
                return;
            }
        }
        std::string text;
        for (size_t i = 0; i < hashTokens.size(); ++i) {
            if (i) text += "_";
            text += base64Text(hashTokens[i]);
        }
        signedToken = text;
    } catch (const Meridane::Util::Exception& e) {
        err = exceptionText(e, "Low level exception in Finish-Approvals module!");
        code = kResultExceptionWhileFinishing;
    }
}

}  // namespace Korvath::SigCtrl
