/*
 * Builds the client's answer to one server approval and signs it if the installation asks for
 * that. build_signed_approval_token binds a certificate record to a set of hooks, and
 * make_signed_approval_token runs the flow over them: session nonce, certificate chain, signed
 * data, optional signature, hash, printed token. The session record is replaced as soon as the
 * nonce is made, while the token and the data hash change only after the last step has succeeded.
 */
#include "project/xol/control/ceremony/ApprovalTokens.h"

#include <memory>
#include <string>

#include "common/lib/util/Base64.h"
#include "project/xol/control/ceremony/CeremonyCache.h"
#include "project/xol/control/ceremony/Services.h"
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"
#include "project/xol/control/qivprotocol/ErrorCode.h"
#include "project/xol/control/qivprotocol/ISignedTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedTokenPrinter.h"
#include "project/xol/control/qivprotocol/TokenBuilderFactory.h"
#include "project/xol/control/settings/CeremonyUtilities.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/RegistrySettings.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

using namespace Korvath::QivProtocol;

namespace {
constexpr int kDigestSize = 32;

// The Base64 text of a certificate; in a ceremony made once for all of its tokens.
String certificateText(const ByteBuffer& der) {
    CeremonyCache* cache = currentCeremonyCache();
    if (!cache) return Meridane::Util::base64_encode(der);
    // The raw DER bytes are the key; the explicit length keeps a zero byte among them from cutting
    // it short.
    std::string key(reinterpret_cast<const char*>(der.data()), static_cast<size_t>(der.size()));
    auto it = cache->certificateTexts.find(key);
    if (it == cache->certificateTexts.end())
        it = cache->certificateTexts.emplace(std::move(key), Meridane::Util::base64_encode(der)).first;
    return it->second;
}
}  // namespace

namespace {
bool pemFilesOn() { return true; }
bool pemFilesOff() { return false; }
}  // namespace

// The factory takes a function rather than a flag, so the flag picks one of two functions with
// fixed answers.
QivProtocol::Factories::SwitchFunction signingModeOf(bool pemFilesSigning) {
    return pemFilesSigning ? pemFilesOn : pemFilesOff;
}

bool client_messages_signed() {
    std::string value, error;
    const auto hr = Bridge::readRegistrySetting(1, Bridge::kProductSubkey, "SignClientMessages", value, error);
    // A setting that cannot be read counts as off: the failure is logged and the token goes
    // unsigned.
    if (hr != 0) {
        Bridge::logRegistryFailure(hr, error);
        return false;
    }
    return value == "1";
}

ByteBuffer sign_digest_with_pfs(const SigningCertificateRecord& record, const ByteBuffer& digest) {
    if (!record.pfsSign) {
        coreLog(1, "PfsSign error: %d.", -1);
        return ByteBuffer();
    }
    const std::vector<unsigned char> h(digest.data(), digest.data() + digest.size());
    std::vector<unsigned char> sig;
    const int rc = record.pfsSign(record.pfsKey, h, sig);
    // A zero return code with no signature bytes is a failure too, so callers need only test the
    // result for empty.
    if (rc != 0 || sig.empty()) {
        coreLog(1, "PfsSign error: %d.", rc);
        return ByteBuffer();
    }
    return ByteBuffer(sig.data(), static_cast<int>(sig.size()));
}

int sign_client_message(const SigningCertificateRecord& record, const ByteBuffer& data, String& signature) {
    signature = String();
    // Success with an empty signature tells make_signed_approval_token to leave the signature
    // value unset.
    if (!client_messages_signed()) return 0;
    coreLogLine(16, "Signing token...\n");
    ByteBuffer s;
    // The PFS entry signs a finished digest, so the data is hashed here first; the stored-key path
    // hands over the data itself.
    if (record.pemFilesSigning) {
        ByteBuffer digest;
        // A failed hash, a digest of the wrong length and a failed signature all leave s empty, so
        // the one test below covers them.
        if (nbcHash(data, digest) == 0 && digest.size() == kDigestSize) s = sign_digest_with_pfs(record, digest);
        if (s.empty()) return kResultPemSigningFailed;
    } else if (ceremonyServices().signData(record.certificate, data, s) != 0 || s.empty()) {
        coreLogLine(1, "Error signing the token.\n");
        return kResultUnknownError;
    }
    coreLogLine(1, "Token signed.\n");
    signature = Meridane::Util::base64_encode(s);
    return 0;
}

// hashFlow changes only the log lines; the work and the result are the same for both flows. On
// failure the bundle already holds the signer certificate's text.
int build_cert_chain(const SigningCertificateRecord& record, CertificateBundle& bundle, bool hashFlow) {
    coreLogLine(16, hashFlow ? "Adding cert chain...\n" : "Building cert chain...\n");
    bundle.signerCertificate = certificateText(record.certificate);
    const int r = cachedCertificateChain(record.certificate, bundle.intermediateCertificates,
                                   bundle.rootCertificates, bundle.crls, bundle.ocspResponses);
    if (r != 0) {
        if (hashFlow) {
            coreLog(1, "sign_hash exits with error CANNOT_BUILD_CERTIFICATE_CHAIN. get_certificate_chain exit code = %d.\n", r);
            coreLogLine(16, "sign_hash <--\n");
        } else {
            coreLog(1, "build_signed_approval_token exits with error CANNOT_BUILD_CERTIFICATE_CHAIN. get_certificate_chain returns %d\n", r);
            coreLogLine(16, "build_signed_approval_token <--\n");
        }
        return kResultChainNotBuilt;
    }
    coreLogLine(16, hashFlow ? "Cert chain added.\n" : "Cert chain built.\n");
    return 0;
}

// A failure of the random source comes back as an empty buffer, not as an error code.
ByteBuffer make_random(int count) {
    ByteBuffer out;
    if (nbcRandom(count, out) != 0) return ByteBuffer();
    return out;
}

int make_signed_approval_token(const ApprovalTokenHooks& hooks, const TokenProtocolInfo& protocol,
                               ByteBuffer& approvalToken, ByteBuffer& sessionRecord, ByteBuffer& dataHash) {
    try {
        // approvalToken is input and output: the factory reads the server's element from it here,
        // and the printed token replaces it at the end.
        Factories::SignedApprovalTokenBuilderFactory factory(
            hooks.log, signingModeOf(hooks.pemFilesSigning), reinterpret_cast<const char*>(approvalToken.data()),
            approvalToken.empty() ? 0 : static_cast<size_t>(approvalToken.size()));
        ISignedTokenBuilder* raw = nullptr;
        chooseTokenBuilder(factory, raw, protocol);
        // Ownership is taken at once, so the builder is freed on each return below and when an
        // exception is thrown.
        std::unique_ptr<ISignedTokenBuilder> builder(raw);
        hooks.log(3, "ISignedTokenBuilder created.\n");
        String text;
        // The nonce is made in a copy, so a failure here leaves the caller's session record as it
        // was.
        ByteBuffer record = sessionRecord;
        const int e = make_session_nonce(hooks.random, record, text);
        if (e != 0) return toBridgeResultCode(e);
        sessionRecord = record;
        builder->addProtocol(text);
        CertificateBundle bundle;
        if (hooks.buildChain(bundle) != 0) return kResultChainNotBuilt;
        builder->addSignatureBlock(bundle);
        // The signed data is taken once, after the protocol and the signature block are in. The
        // signature, the hash and the final print all use these same bytes; a change to the
        // builder's content must come before this point.
        ByteBuffer data;
        builder->printer().signedData(data);
        String signature;
        const int s = hooks.signData(data, signature);
        if (s != 0) return s;
        if (!signature.empty()) builder->setSignatureValue(signature);
        ByteBuffer hash;
        hooks.hashData(data, hash);
        // The hash hook returns nothing, so the length tells whether it worked: anything but 32
        // bytes is a failure.
        if (hash.size() != kDigestSize) return kResultDataHashFailed;
        ByteBuffer printed;
        builder->printer().printAfterSignedData(data, printed);
        approvalToken = printed;
        dataHash = hash;
        return kResultSuccess;
    } catch (ERROR_CODE code) {
        return toBridgeResultCode(code);
    }
}

int build_signed_approval_token(const SigningCertificateRecord& record, const TokenProtocolInfo& protocol,
                                ByteBuffer& approvalToken, ByteBuffer& sessionRecord, ByteBuffer& dataHash) {
    coreLogLine(16, "build_signed_approval_token -->\n");
    // The hooks live only until this call returns, so the references to record they capture stay
    // valid.
    ApprovalTokenHooks hooks;
    hooks.pemFilesSigning = record.pemFilesSigning;
    // The hooks refer to the record: no copy of its key is made for them.
    hooks.signData = [&record](const ByteBuffer& data, String& signature) {
        return sign_client_message(record, data, signature);
    };
    hooks.hashData = [](const ByteBuffer& data, ByteBuffer& hash) {
        coreLogLine(16, "Saving data hash...\n");
        nbcHash(data, hash);
        coreLogLine(16, "Data hash saved.\n");
    };
    hooks.buildChain = [&record](CertificateBundle& bundle) { return build_cert_chain(record, bundle, false); };
    hooks.random = make_random;
    hooks.log = qiv_core_log;
    const int rc = make_signed_approval_token(hooks, protocol, approvalToken, sessionRecord, dataHash);
    coreLogLine(16, "build_signed_approval_token <--\n");
    return rc;
}

}  // namespace Korvath::SigCtrl
