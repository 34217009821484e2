#include "project/xol/control/ceremony/CertificateChoice.h"

#include <rapidxml.hpp>

#include "common/lib/util/Base64.h"
#include "common/lib/util/Exception.h"
#include "project/xol/control/ceremony/ApprovalTokens.h"
#include "project/xol/control/ceremony/FlowSupport.h"
#include "project/xol/control/ceremony/Services.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/settings/CeremonyUtilities.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;
using Meridane::Util::String;

bool findChosenCertificate(const std::string& issuer, const std::string& serialNumber,
                           SigningCertificateRecord& record, int& code) {
    // The choice is among what the page was offered: the ceremony's listing, with the details read for it.
    std::vector<std::string> list;
    if (keptOrNewListing(list) != 0) {
        code = kResultCertificateNotFound;
        return false;
    }
    bool found = false;
    for (const auto& c : list) {
        CertDetails details;
        if (cachedCertDetails(c, details) != 0) continue;
        if (extract_common_name(details.issuer) == issuer && details.serialNumber == serialNumber) {
            record.certificate = Meridane::Util::base64_decode_ansi(c);
            found = true;
        }
    }
    code = kResultCertificateNotFound;
    return found;
}

namespace {
bool calculateHashRequest(CControl& control, const std::string& issuer, const std::string& serialNumber,
                          const QivProtocol::TokenProtocolInfo& protocol, SigningCertificateRecord& record,
                          std::vector<ByteBuffer>& sessionRecords, std::vector<ByteBuffer>& dataHashes,
                          std::vector<std::string>& outTokens, std::string& err, int& code,
                          std::vector<int>& subCodes) {
    err.clear();
    // Without approvals there is nothing to sign, and the page would wait for tokens that never come.
    if (control.approvalTokens.empty()) {
        code = kResultParametersMissing;
        err = catalogText(code);
        return false;
    }
    // PEM files were on offer but none was adopted: nothing the page was offered can be chosen (and a
    // store certificate was never offered).
    if (control.pemFilesListed && !record.pemFilesSigning) {
        coreLogLine(1, "No PEM-files certificate is on offer to choose.\n");
        code = kResultCertificateNotFound;
        err = catalogText(code);
        return false;
    }
    try {
        if (!record.pemFilesSigning) {
            int notFound = 0;
            if (!findChosenCertificate(issuer, serialNumber, record, notFound)) {
                code = notFound;
                err = catalogText(code);
                return false;
            }
        }
        // The PEM-files certificate is checked here as a stored one is: it may have expired or been revoked
        // since it was listed.
        Meridane::Crypto::CertStatus status;
        if (freshValidation(record.certificate, status) != 0) {
            coreLogLine(1, "Error validating certificate.\n");
            err = catalogText(kResultInvalidCertificate);
            code = kResultInvalidCertificate;
            return false;
        }
        if (status.getOverallStatus(kIgnoreSelfSigned) != 0) {
            String statusText;
            describe_cert_status(subCodes, status, statusText);
            code = kResultInvalidCertificate;
            err = withStatus(kResultInvalidCertificate, statusText);
            return false;
        }
    } catch (const Meridane::Util::Exception& e) {
        err = exceptionText(e, "Low level exception in Signing Ceremony module!");
        code = kResultExceptionWhileChoosing;
        return false;
    }
    sessionRecords.clear();
    dataHashes.clear();
    outTokens.clear();
    try {
        // The page gets a token for every approval or none: one reading of the settings serves them all.
        const Bridge::RegistryReadScope settings;
        for (const auto& approval : control.approvalTokens) {
            ByteBuffer t = approval, sessionRecord, dataHash;
            const int rc = build_signed_approval_token(record, protocol, t, sessionRecord, dataHash);
            if (rc != 0) {
                err = catalogText(rc);
                code = rc;
                return false;
            }
            outTokens.push_back(base64Text(t));
            sessionRecords.push_back(sessionRecord);
            dataHashes.push_back(dataHash);
        }
    } catch (const rapidxml::parse_error& e) {
        coreLog(1, "The approval element does not parse: %s\n", e.what());
        err = catalogText(kResultInvalidToken);
        code = kResultInvalidToken;
        return false;
    } catch (const Meridane::Util::Exception& e) {
        err = exceptionText(e, "Low level exception in Signing Ceremony Choice (certificate) module!");
        code = kResultExceptionWhileChoosing;
        return false;
    }
    return true;
}
}  // namespace

bool buildCalculateHashRequest(CControl& control, const std::string& issuer, const std::string& serialNumber,
                               std::vector<std::string>& outTokens, std::string& err, int& code,
                               std::vector<int>& subCodes) {
    control.receivedHashCount = 0;
    // The adopted PEM-files record is used where it is, so its key is never copied; a stored certificate
    // is looked up into a fresh record.
    SigningCertificateRecord fresh;
    const bool pemFiles = control.signingCertificate.pemFilesSigning;
    SigningCertificateRecord& record = pemFiles ? control.signingCertificate : fresh;
    std::vector<ByteBuffer> sessionRecords, dataHashes;
    outTokens.clear();
    const bool ok = calculateHashRequest(control, issuer, serialNumber, control.protocol, record, sessionRecords,
                                         dataHashes, outTokens, err, code, subCodes);
    if (!pemFiles) control.signingCertificate = fresh;
    control.sessionRecords = sessionRecords;
    control.dataHashes = dataHashes;
    control.answeredRecords.assign(control.sessionRecords.size(), false);
    control.recordsCertificate = record.certificate;
    if (!ok) outTokens.clear();
    return ok;
}

}  // namespace Korvath::SigCtrl
