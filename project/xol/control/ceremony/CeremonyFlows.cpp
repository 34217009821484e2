/*
 * Carries a signing ceremony through its steps on one CControl: the server's approvals are checked
 * and stored, certificates are listed, a choice turns each approval into a client token, and the
 * finish answers the server's hash tokens. The order matters, because the choice reads the stored
 * approvals and writes the session records and data hashes that the finish then matches by
 * position. In PEM-files mode the choice also relies on the certificate adopted during the
 * listing. Failures reach the caller through err, code and subCodes.
 */
#include "project/xol/control/ceremony/CeremonyFlows.h"

#include <rapidxml.hpp>

#include "common/lib/util/Base64.h"
#include "common/lib/util/Catalog.h"
#include "common/lib/util/Exception.h"
#include "common/lib/util/SplitTokens.h"
#include "project/xol/control/ceremony/ApprovalTokens.h"
#include "project/xol/control/ceremony/HashSigning.h"
#include "project/xol/control/ceremony/PemFiles.h"
#include "project/xol/control/ceremony/Services.h"
#include "project/xol/control/ceremony/TokenVerification.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/settings/CeremonyUtilities.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

using Meridane::Util::ByteBuffer;
using Meridane::Util::String;

namespace {
constexpr int kResultInvalidCertificate = 18;
constexpr int kIgnoreSelfSigned = 0x10000;

std::string ansiOf(const String& text) {
    return text.empty() ? std::string() : std::string(text.ansi(), static_cast<size_t>(text.ansi_length()));
}

std::string catalogText(int id) {
    try {
        return ansiOf(Meridane::Util::catalog_text(70, id));
    } catch (const Meridane::Util::Exception&) {
        // When the lookup throws, the unknown-error text is used instead; a throw from this second
        // lookup is not caught here.
        return ansiOf(Meridane::Util::catalog_text(70, kResultUnknownError));
    }
}

std::string withStatus(int id, const String& statusText) {
    std::string text = catalogText(id);
    if (!statusText.empty()) text += "\n" + ansiOf(statusText);
    return text;
}

std::string exceptionText(const Meridane::Util::Exception& e, const char* fallback) {
    const std::string text = e.what();
    return text.empty() ? fallback : text;
}

std::string base64Text(const ByteBuffer& bytes) { return ansiOf(Meridane::Util::base64_encode(bytes)); }
}  // namespace

// Up to 50 characters pass unchanged; a longer text keeps its first 47 and gains three dots, so 60
// characters become 50.
std::string abbreviateForLog(const std::string& text) {
    return text.size() <= 50 ? text : text.substr(0, 47) + "...";
}

// The caller's code becomes the fixed catalog id 47, while the library's own result survives only
// as an entry in subCodes.
void natModLibError(int result, std::string& err, int& code, std::vector<int>& subCodes) {
    err = ansiOf(Meridane::Util::catalog_format(70, 47, result == 0 ? u"Success." : u"NatModLib error."));
    coreLog(1, "%s\n", err.c_str());
    code = 47;
    subCodes.push_back(result);
}

// The underscore is not in the standard Base64 alphabet, so it can separate tokens. In
// "QQ==__Qg==" the empty piece between the two underscores is skipped and two one-byte tokens are
// appended. The vector is not cleared first.
void splitApprovalTokens(const String& text, std::vector<ByteBuffer>& tokens) {
    const std::string all = ansiOf(text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('_', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) tokens.push_back(Meridane::Util::base64_decode(String(all.substr(start, end - start).c_str())));
        // After the last piece end is the text's length, so start becomes length + 1 and the loop
        // ends.
        start = end + 1;
    }
}

void afterLoad(CControl& control, std::string& err, int& code, CertDetails& serverCert, std::vector<int>& subCodes) {
    // A missing parameter reads as an empty string, and operator[] adds an empty entry for it to
    // the map. Only the XML is required; an empty name is accepted.
    const String xml(control.parameters["ApprovalXML"].c_str());
    const String name(control.parameters["ApprovalName"].c_str());
    if (xml.empty()) {
        err = "Loading Parameters Exception!";
        code = kResultParametersMissing;
        return;
    }
    std::vector<ByteBuffer> tokens;
    splitApprovalTokens(xml, tokens);
    QivProtocol::TokenProtocolInfo protocol;
    for (auto& token : tokens) {
        std::map<std::string, std::string> fields;
        ByteBuffer serverCertDer, sessionRecord;
        String statusText;
        // The empty buffer stands where finishApprovals passes a data hash: none exists before a
        // certificate is chosen. token refers into the vector, so a change made to it here is kept
        // in what is stored below.
        const int rc = verify_signed_token(token, "signed-approval-token", sessionRecord, fields, serverCertDer,
                                           statusText, ByteBuffer(), subCodes, protocol);
        if (rc != 0) {
            // serverCert is filled only for a rejected token, and only if the check got as far as
            // the server's certificate.
            if (!serverCertDer.empty()) nbcGetCertDetails(serverCertDer, serverCert);
            err = catalogText(rc);
            code = rc;
            return;
        }
    }
    // Reached only when every token has passed, so one rejected token leaves the approvals of an
    // earlier load untouched.
    control.approvalTokens = tokens;
    control.approvalXml = xml;
    control.approvalName = name;
    control.protocol = protocol;
}

int getCertificateList(CControl& control, std::vector<std::string>& certs, std::string& err,
                       std::vector<int>& subCodes) {
    int result = 0;
    std::vector<std::string> list;
    PemFilesCertificate pem;
    // Read once, so that loading and adopting below follow the same mode even if the setting
    // changes meanwhile.
    const bool pemFiles = is_pem_files_signing_enabled();
    if (pemFiles) {
        result = loadPemFilesCertificate(control, pem, err, subCodes);
        if (result == 0) list.push_back(base64Text(pem.der));
    } else {
        const int r = ceremonyServices().listCertificates(list);
        // A failed listing does not return early: the filter still runs over what the list holds,
        // and the failure stays in result.
        if (r != 0) natModLibError(r, err, result, subCodes);
    }
    // The filter starts as "RSA". A failed read is only logged, and the listing goes on with what
    // filter then holds.
    std::string filter = "RSA", error;
    const auto hr =
        Bridge::readRegistrySettingInOrder({1, 0}, Bridge::kCertificateSubkey, "PublicKeyFilterIn", filter, error);
    if (hr != 0) Bridge::logRegistryFailure(hr, error);
    std::vector<std::string> tokens;
    // Splits at commas and skips empty pieces: "RSA,ECC" gives two prefixes. Blanks are kept, so a
    // space after a comma becomes part of the prefix. An empty filter gives no prefixes, and then
    // no certificate is offered.
    for (size_t start = 0; start <= filter.size();) {
        size_t end = filter.find(',', start);
        if (end == std::string::npos) end = filter.size();
        if (end > start) tokens.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& c : list) {
        const std::string shortText = abbreviateForLog(c);
        CertDetails details;
        // The list holds Base64 text, and its bytes are passed on as they are, not decoded to DER
        // first.
        const int r = nbcGetCertDetails(ByteBuffer(c.data(), static_cast<int>(c.size())), details);
        if (r != 0) {
            coreLog(16, "[%s] nbcGetCertDetails() returned [%d] for certificate [%s].\n", "nbridgeGetCertificateList",
                    r, shortText.c_str());
            // One unreadable certificate is left out without changing the result of the listing.
            continue;
        }
        bool in = false;
        // Each piece is compared, case-sensitively, with the start of the key description: "RSA"
        // matches "RSA (2048)" but not "ECC (256)". One match is enough.
        for (const auto& t : tokens)
            if (details.publicKey.compare(0, t.size(), t) == 0) {
                in = true;
                break;
            }
        if (in) {
            certs.push_back(c);
            // The PEM-files key is adopted only for a certificate the page is offered.
            if (pemFiles) adoptPemFilesCertificate(control, pem);
            coreLog(8, "[%s] Certificate filtered IN: [%s]\n", "nbridgeGetCertificateList", shortText.c_str());
        } else {
            coreLog(8, "[%s] Certificate filtered OUT: [%s]\n", "nbridgeGetCertificateList", shortText.c_str());
        }
    }
    return result;
}

bool findChosenCertificate(const std::string& issuer, const std::string& serialNumber,
                           SigningCertificateRecord& record, int& code) {
    std::vector<std::string> list;
    if (ceremonyServices().listCertificates(list) != 0) {
        code = kResultCertificateNotFound;
        return false;
    }
    bool found = false;
    // The loop does not stop at a match, so if several certificates fit, the last one stays in the
    // record.
    for (const auto& c : list) {
        CertDetails details;
        if (nbcGetCertDetails(ByteBuffer(c.data(), static_cast<int>(c.size())), details) != 0) continue;
        // The issuer is matched by its common name alone. The serial number is compared as text,
        // in upper-case hex without leading zeros, so "0A1B" does not find "A1B".
        if (extract_common_name(details.issuer) == issuer && details.serialNumber == serialNumber) {
            record.certificate = Meridane::Util::base64_decode(String(c.c_str()));
            found = true;
        }
    }
    // Set even when a certificate was found; the caller reads it only on false.
    code = kResultCertificateNotFound;
    return found;
}

namespace {
// Settles the certificate first, then builds one token for each approval. On false the outputs may
// be partly filled: a failed build of the third approval leaves two entries in each vector.
bool calculateHashRequest(CControl& control, const std::string& issuer, const std::string& serialNumber,
                          const QivProtocol::TokenProtocolInfo& protocol, SigningCertificateRecord& record,
                          std::vector<ByteBuffer>& sessionRecords, std::vector<ByteBuffer>& dataHashes,
                          std::vector<std::string>& outTokens, std::string& err, int& code,
                          std::vector<int>& subCodes) {
    err.clear();
    try {
        // A PEM-files record already carries its certificate from the listing, so the store search
        // and the validation here apply only to store certificates.
        if (!record.pemFilesSigning) {
            int notFound = 0;
            if (!findChosenCertificate(issuer, serialNumber, record, notFound)) {
                err = "Error in finding Chosen Certificate!";
                code = notFound;
                return false;
            }
            Meridane::Crypto::CertStatus status;
            // Here the validation itself failed and there is no status to describe. The next test
            // covers a validation that ran and found problems, which are added to the error text
            // and subCodes.
            if (ceremonyServices().validateCertificate(record.certificate, status) != 0) {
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
        for (const auto& approval : control.approvalTokens) {
            // t is a copy because the build overwrites it with the client's token; the stored
            // approval must stay as it is so that a new choice can sign it again.
            ByteBuffer t = approval, sessionRecord, dataHash;
            const int rc = build_signed_approval_token(record, protocol, t, sessionRecord, dataHash);
            if (rc != 0) {
                err = catalogText(rc);
                code = rc;
                return false;
            }
            // The three vectors grow together and only after a successful build, so one index
            // means the same approval in each of them.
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
    // Counting starts afresh: hash tokens received for an earlier choice do not answer the tokens
    // built now.
    control.receivedHashCount = 0;
    SigningCertificateRecord record;
    // Only a PEM-files record is carried over, with its key and signing entry. Otherwise the
    // record starts empty, so no certificate of an earlier choice can remain in it.
    if (control.signingCertificate.pemFilesSigning) record = control.signingCertificate;
    std::vector<ByteBuffer> sessionRecords, dataHashes;
    outTokens.clear();
    const bool ok = calculateHashRequest(control, issuer, serialNumber, control.protocol, record, sessionRecords,
                                         dataHashes, outTokens, err, code, subCodes);
    // Written back on failure too, so the records of an earlier choice never survive a failed one.
    // If the certificate was refused, both vectors are empty and finishApprovals will reject
    // whatever arrives.
    control.signingCertificate = record;
    control.sessionRecords = sessionRecords;
    control.dataHashes = dataHashes;
    if (!ok) outTokens.clear();
    return ok;
}

void finishApprovals(CControl& control, std::string& err, int& code, std::vector<ByteBuffer>& hashTokens,
                     std::string& signedToken, std::vector<int>& subCodes) {
    err.clear();
    // The copy of the key goes (wiped) when this call ends, after the last approval.
    SigningCertificateRecord record = control.signingCertificate;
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
    try {
        String statusText;
        QivProtocol::TokenProtocolInfo protocol;
        // Position i ties together a hash token, its session record and its data hash, so tokens
        // in another order would be checked against the wrong approval.
        for (size_t i = 0; i < hashTokens.size(); ++i) {
            ByteBuffer sessionRecord = sessionRecords[i];
            const ByteBuffer& dataHash = dataHashes[i];
            std::map<std::string, std::string> fields;
            ByteBuffer serverCert;
            int rc = verify_signed_token(hashTokens[i], "signed-hash-token", sessionRecord, fields, serverCert,
                                         statusText, dataHash, subCodes, protocol);
            // Signing is reached only after the token has been verified. The same slot is input
            // and output: it holds the server's hash token before the call and the client's answer
            // after it.
            if (rc == 0) rc = sign_hash(record, serverCert, hashTokens[i], fields, protocol, sessionRecord, hashTokens[i]);
            // The first failure ends the whole finish. Earlier slots of hashTokens have been
            // overwritten by then, but signedToken is not touched, so no partial answer goes out.
            if (rc != 0) {
                err = withStatus(rc, statusText);
                code = rc;
                return;
            }
        }
        std::string text;
        // The answers are joined in approval order with the separator that splitApprovalTokens
        // uses: two tokens give one underscore between them and none at the end.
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
