/*
 * Decides whether a received token may be believed and hands its contents to the caller.
 * verify_signed_token puts the certificate and signature checks into a TokenVerifier and passes it
 * to check_received_token, which runs the stages in a fixed order: parsing, protocol version,
 * presence of a signature, certificate, signature, session, client data hash. The first stage that
 * fails sets the result. The parsed token is filled along the way, and verify_signed_token copies
 * it out afterwards for refusals as well as successes.
 */
#include "project/xol/control/ceremony/TokenVerification.h"

#include <rapidxml.hpp>

#include "common/lib/util/Base64.h"
#include "common/lib/util/Exception.h"
#include "project/xol/control/ceremony/FlowSupport.h"
#include "project/xol/control/ceremony/Services.h"
#include "project/xol/control/ceremony/SessionNonce.h"
#include "project/xol/control/ceremony/TrustedServers.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"
#include "project/xol/control/qivprotocol/ErrorCode.h"
#include "project/xol/control/settings/CeremonyUtilities.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

using namespace Korvath::QivProtocol;

namespace {
// One shared instance for the whole process. SignedToken receives a pointer to it, so it has to
// outlive the parsing; it holds no state of its own.
QivUnhandledCriticalExtension& unhandledCriticalExtension() {
    static QivUnhandledCriticalExtension handler;
    return handler;
}

// An empty vector may have a null data(), so it becomes a default buffer and the pointer is not
// passed on.
ByteBuffer bytesOf(const std::vector<uint8_t>& v) {
    return v.empty() ? ByteBuffer() : ByteBuffer(v.data(), static_cast<int>(v.size()));
}
}  // namespace

// Logs the extension and reports it as not handled, whether or not it is critical. The critical
// flag only chooses the log level, 1 or 2.
bool QivUnhandledCriticalExtension::handle(const ProtocolExtension& extension, SignedToken&) {
    coreLog(extension.critical ? 1 : 2,
            "Unhandled Critical Extension encountered while parsing a token, received from Ledrane. Extension ID: "
            "%s.\n",
            extensionIdText(extension.id).c_str());
    return false;
}

// A setting that cannot be read has the same effect as "Always". The comparison is exact, so
// letter case counts.
bool unsigned_tokens_allowed() {
    std::string value, error;
    const auto hr = Bridge::readRegistrySetting(1, Bridge::kAuthenticationSubkey, "VerifyServerToken", value, error);
    if (hr != 0) {
        coreLog(16, "%s\n", error.c_str());
        return false;
    }
    return value != "Always";
}

bool check_token_signature(const ByteBuffer& cert, const ByteBuffer& signature, const ByteBuffer& data) {
    coreLogLine(16, "Verifying token signature...\n");
    bool valid = false;
    // Both conditions are needed: a zero return code alone does not say that the signature
    // matched.
    if (nbcValidateSignature(signature, data, cert, valid) == 0 && valid) {
        coreLogLine(16, "Token signature validated.\n");
        return true;
    }
    coreLogLine(1, "verify_signed_token exits with code INVALID_TOKEN_SIGNATURE.\n");
    coreLogLine(16, "verify_signed_token <--\n");
    return false;
}

// Runs the trust list first and the certificate validation second, so statusText and subCodes are
// filled only for a certificate that passed check_server_trust but has a bad status. Each way out
// with false has written its own log line, which is why check_received_token adds none for this
// stage.
bool check_server_certificate(const ByteBuffer& cert, String& statusText, std::vector<int>& subCodes) {
    // Cleared before the first return, so that a refusal by the trust list does not carry text
    // from an earlier call.
    statusText = String();
    if (!check_server_trust(cert)) return false;
    coreLogLine(16, "Validating token signature certificate...\n");
    Meridane::Crypto::CertStatus status;
    if (cachedValidation(cert, status) != 0) {
        coreLogLine(1, "Error validating certificate.\n");
        return false;
    }
    if (status.getOverallStatus(kIgnoreSelfSigned) != 0) {
        describe_cert_status(subCodes, status, statusText);
        save_client_certificate(cert);
        // The description is made a second time into local variables, because its line breaks are
        // replaced for the one-line log entry while the caller's statusText must keep them.
        String text;
        std::vector<int> codes;
        describe_cert_status(codes, status, text);
        std::string line(text.ansi(), static_cast<size_t>(text.ansi_length()));
        for (char& c : line)
            if (c == '\n') c = ' ';
        coreLog(1, "Token signature cert error: %s.\n", line.c_str());
        coreLogLine(1, "verify_signed_token exits with code INVALID_TOKEN_SIGNATURRE_CERTIFICATE.\n");
        coreLogLine(16, "verify_signed_token <--\n");
        return false;
    }
    coreLogLine(16, "Token signature certificate successfully validated.\n");
    return true;
}

// Returns at the first failing stage. What `parsed` has gathered by then stays in it, and
// verify_signed_token relies on this to report the signer of a refused token.
int check_received_token(const TokenVerifier& verifier, ByteBuffer& token, bool allowUnsigned,
                         ByteBuffer& sessionRecord, const ByteBuffer& expectedDataHash, SignedToken& parsed) {
    // The root name selects the inner name given to the parser. A root name other than these two
    // is refused before the token is parsed.
    const char* mainName = verifier.rootName == "signed-hash-token"       ? "hash"
                           : verifier.rootName == "signed-approval-token" ? "approval"
                                                                          : nullptr;
    if (!mainName) return INVALID_TOKEN;
    const bool hashToken = verifier.rootName == "signed-hash-token";
    auto log = verifier.log;
    try {
        bool isSigned = false;
        if (!parsed.parse(token, verifier.rootName.c_str(), mainName, isSigned)) {
            if (!parsed.parseError().empty())
                log(0, "XML parser error. %s\n", parsed.parseError().c_str());
            else
                log(0, "verify_signed_token exits with code INVALID_TOKEN.\n");
            return INVALID_TOKEN;
        }
        const TokenProtocolInfo& p = parsed.protocol;
        log(3, "Received token with version %d.%d\n", p.versionMajor, p.versionMinor);
        const bool below3 = p.versionMajor < 3;
        // Version 4.0 is the highest minimum a token may demand: 4.0 passes, while 4.1 and 5.0 are
        // refused. The lower limit of 3 applies to hash tokens only, so an approval token of
        // version 2.x goes on.
        const bool minAbove4 = p.minRequiredMajor > 4 || (p.minRequiredMajor == 4 && p.minRequiredMinor > 0);
        if ((hashToken && below3) || minAbove4) {
            log(0, "verify_signed_token exits with code UNSUPPORTED_LEDRANE.\n");
            return UNSUPPORTED_LEDRANE;
        }
        if (!isSigned) {
            // This return comes before the certificate, signature, session and data hash stages,
            // so none of them runs for an unsigned token that is let through. A hash token cannot
            // take this way, whatever the setting.
            if (allowUnsigned && !hashToken) {
                log(2, "Token will not be validated due to configuration settings.\n");
                return TOKEN_OK;
            }
            log(0, "verify_signed_token exits with code TOKEN_NOT_SIGNED.\n");
            return TOKEN_NOT_SIGNED;
        }
        // Lets the two hooks rely on a certificate and a signature that are not empty.
        if (parsed.signerCertificate.empty() || parsed.signature.empty() || parsed.signedNodeText.empty()) {
            log(0, "verify_signed_token exits with code INVALID_TOKEN_SIGNATURE.\n");
            return INVALID_TOKEN_SIGNATURE;
        }
        const ByteBuffer cert = bytesOf(parsed.signerCertificate);
        const ByteBuffer signature = bytesOf(parsed.signature);
        // The signature is checked with the key of this certificate, so a match means something
        // only once the certificate itself has been accepted.
        if (!verifier.checkCertificate(cert, parsed.intermediateCertificates)) return INVALID_TOKEN_SIGNATURE_CERTIFICATE;
        ByteBuffer data;
        parsed.signedData(data);
        if (!verifier.checkSignature(cert, signature, data)) {
            log(0, "verify_signed_token exits with code INVALID_TOKEN_SIGNATURE.\n");
            return INVALID_TOKEN_SIGNATURE;
        }
        // A hash token answers a session this client opened: without its record there is nothing to answer,
        // and nothing may be signed for it.
        if (hashToken && sessionRecord.empty()) {
            log(0, "verify_signed_token exits with code 0x%x.\n", INVALID_NONCE);
            return INVALID_NONCE;
        }
        // Only an approval token can arrive here without a session record; it then skips the nonce
        // check and goes straight to the data hash.
        if (!sessionRecord.empty()) {
            log(3, "Validating nonce...\n");
            // As a String would hold it: up to its first zero byte.
            const int r = check_session_nonce(std::string_view(p.value.c_str()), sessionRecord);
            if (r != 0) {
                log(0, "verify_signed_token exits with code 0x%x.\n", r);
                // The value goes out unchanged as an error code, so the results 1 and 2 of
                // check_session_nonce must stay equal to INVALID_NONCE and EXPIRED_NONCE.
                return r;
            }
            log(3, "Nonce validate successfully.\n");
        }
        log(3, "Validating client data hash...\n");
        // A missing field is compared as an empty buffer, so it ends in TAMPERED_MESSAGE whenever
        // a hash is expected.
        const auto it = parsed.fields.find("client-data-hash");
        const ByteBuffer received =
            it == parsed.fields.end() ? ByteBuffer() : Meridane::Util::base64_decode_ansi(it->second);
        if (received == expectedDataHash) {
            log(3, "Client data hash validated successfully.\n");
            return TOKEN_OK;
        }
        log(0, "verify_signed_token exits with code TAMPERED_MESSAGE.\n");
        return TAMPERED_MESSAGE;
    } catch (const rapidxml::parse_error& e) {
        // Only parser errors become a result here. A Meridane::Util::Exception passes through to
        // verify_signed_token.
        log(0, "XML parser error. %s\n", e.what());
        return INVALID_TOKEN;
    }
}

int verify_signed_token(ByteBuffer& token, const char* rootName, ByteBuffer& sessionRecord,
                        std::map<std::string, std::string>& fields, ByteBuffer& serverCert, String& statusText,
                        const ByteBuffer& expectedDataHash, std::vector<int>& subCodes, TokenProtocolInfo& protocol) {
    coreLogLine(16, "verify_signed_token -->\n");
    try {
        SignedToken parsed(&unhandledCriticalExtension());
        const bool allowUnsigned = unsigned_tokens_allowed();
        TokenVerifier verifier;
        // A null root name becomes an empty one, which check_received_token answers with
        // INVALID_TOKEN.
        verifier.rootName = rootName ? rootName : "";
        // The hook holds references to the caller's statusText and subCodes, which is sound
        // because the verifier does not outlive this call. The intermediate certificates are not
        // used.
        verifier.checkCertificate = [&statusText, &subCodes](const ByteBuffer& cert, const std::vector<String>&) {
            return check_server_certificate(cert, statusText, subCodes);
        };
        verifier.checkSignature = check_token_signature;
        verifier.log = qiv_core_log;
        const int rc = check_received_token(verifier, token, allowUnsigned, sessionRecord, expectedDataHash, parsed);
        // The token is replaced only after the check, since parsing reads it. It becomes empty
        // when no signed node was found, as with an unsigned token.
        token = parsed.signedNodeText.empty()
                    ? ByteBuffer()
                    : ByteBuffer(parsed.signedNodeText.data(), static_cast<int>(parsed.signedNodeText.size()));
        fields = std::move(parsed.fields);
        serverCert = bytesOf(parsed.signerCertificate);
        protocol = parsed.protocol;
        coreLogLine(16, "verify_signed_token <--\n");
        return toBridgeResultCode(rc);
    } catch (const Meridane::Util::Exception& e) {
        // On this path fields, serverCert and protocol keep the values the caller passed in, while
        // statusText and subCodes may already have been written.
        coreLog(1, "Meridane::Util::Exception. %s\n", e.what());
        coreLogLine(16, "verify_signed_token <--\n");
        return kResultUnknownError;
    }
}

}  // namespace Korvath::SigCtrl
