/*
 * Makes the signed answer to one hash token. The hash is taken from the token's content and
 * checked, signed with the PEM-files key or through the certificate store, and the signature is
 * encrypted for the server's certificate before it goes into the new token with a session nonce
 * and the certificate chain. The building itself works only through hooks for signing, encrypting,
 * logging and the chain; the entry function chooses these to fit the certificate record. A failure
 * at any step ends the work before the response is written.
 */
#include "project/xol/control/ceremony/HashSigning.h"

#include <memory>
#include <rapidxml.hpp>
#include <vector>

#include "common/lib/util/Base64.h"
#include "platform/ui/ErrorDialog.h"
#include "project/xol/control/ceremony/Services.h"
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"
#include "project/xol/control/qivprotocol/ErrorCode.h"
#include "project/xol/control/qivprotocol/ISignedTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedTokenPrinter.h"
#include "project/xol/control/qivprotocol/TokenBuilderFactory.h"
#include "project/xol/control/settings/CeremonyUtilities.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {

using namespace Korvath::QivProtocol;

namespace {
// Bytes in a SHA-256 digest.
constexpr int kDigestSize = 32;

// Hands the foreground window to the key providers as the parent of their dialogs (a PIN prompt).
struct WindowHook {
    // Must run before the signing call that may open a dialog. A failure is only logged and
    // signing goes on; nothing is restored when the object goes away.
    WindowHook() {
        coreLogLine(16, "WindowHook::WindowHook -->\n");
        void* hwnd = platform::ui::GetForegroundWindow();
        coreLog(16, "hTopMostWindow = %lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
        const bool ok = platform::ui::setProviderParentWindow(hwnd);
        coreLog(16, "CryptSetProvParam return = %d\n", ok ? 1 : 0);
        coreLogLine(16, "WindowHook::WindowHook <--\n");
    }
};
}  // namespace

int sign_hash_in_store(const SigningCertificateRecord& record, const ByteBuffer& hash, ByteBuffer& signature) {
    WindowHook hook;
    coreLogLine(16, "Signing the hash...\n");
    const int rc = ceremonyServices().signDigest(record.certificate, hash, signature);
    if (rc == 0) coreLogLine(16, "Hash signed.\n");
    return rc;
}

// Throws an ERROR_CODE instead of returning one; make_signed_hash_response catches it and turns it
// into a bridge result code.
ByteBuffer encrypt_for_server(const ByteBuffer& data, const ByteBuffer& certificate) {
    ByteBuffer out;
    if (nbcPublicEncrypt(data, certificate, out) != 0) throw CANNOT_ENCRYPT_SIGNATURE;
    return out;
}

// The caller may pass one buffer as both content and response, as finishApprovals does through
// sign_hash. This works because content is copied first and response is assigned only as the last
// step. The session record changes earlier, once the nonce is made, so a chain failure after that
// leaves it updated with no response.
int make_signed_hash_response(const HashResponseHooks& hooks, const ByteBuffer& content,
                              const std::map<std::string, std::string>& fields, const TokenProtocolInfo& protocol,
                              ByteBuffer& sessionRecord, ByteBuffer& response) {
    try {
        // The content is the printed signed node: its first element holds the Base64 hash.
        std::vector<char> text(content.data(), content.data() + content.size());
        // The parser works in place on zero-terminated text, so it needs this writable copy with a
        // terminator.
        if (text.empty() || text.back() != '\0') text.push_back('\0');
        rapidxml::xml_document<char> document;
        document.parse<0>(text.data());
        const rapidxml::xml_node<char>* node = document.first_node();
        const std::string hashText = node && node->value_size() ? std::string(node->value(), node->value_size()) : "";
        const ByteBuffer hash = Meridane::Util::base64_decode_ansi(std::string_view(hashText.c_str()));
        // Only a SHA-256 digest is signed: anything else would be signed as something it is not.
        const auto algorithm = fields.find("hash-algorithm");
        // The length alone is not enough, since other algorithms also give 32 bytes; the token
        // must name SHA256 as well. A missing algorithm field is refused too.
        if (hash.size() != kDigestSize || algorithm == fields.end() || algorithm->second != "SHA256") {
            hooks.log(0, "sign_hash exits with error INVALID_TOKEN. The hash is not a SHA-256 digest.\n");
            return toBridgeResultCode(INVALID_TOKEN);
        }
        Factories::SignedHashTokenBuilderFactory factory(hooks.log, signingModeOf(hooks.pemFilesSigning), hashText.c_str(),
                                                         &fields);
        ISignedTokenBuilder* raw = nullptr;
        chooseTokenBuilder(factory, raw, protocol);
        // Takes ownership at once, so that the early returns and exceptions below still free the
        // builder.
        std::unique_ptr<ISignedTokenBuilder> builder(raw);
        hooks.log(3, "ISignedTokenBuilder created.\n");
        // A signature that failed is the ceremony's failure: an empty one would be sent as if signed.
        ByteBuffer signature;
        // The hook's code is returned as it is, while the protocol's ERROR_CODE values go through
        // toBridgeResultCode.
        if (const int rc = hooks.signDigest(hash, signature); rc != 0) return rc;
        const ByteBuffer encrypted = hooks.encrypt(signature, *hooks.serverCert);
        builder->setContentText(Meridane::Util::base64_encode_ansi(encrypted));
        hooks.log(3, "Encryped.\n");
        coreLogLine(16, "Adding nonce...\n");
        String session;
        // Works on a copy, so a failed nonce leaves the caller's session record as it was.
        ByteBuffer record = sessionRecord;
        const int e = make_session_nonce(hooks.random, record, session);
        if (e != 0) return toBridgeResultCode(e);
        sessionRecord = record;
        builder->addProtocol(session);
        coreLogLine(16, "Nonce added.\n");
        CertificateBundle bundle;
        if (hooks.buildChain(bundle) != 0) return kResultChainNotBuilt;
        builder->addSignatureBlock(bundle);
        ByteBuffer printed;
        builder->printer().print(printed);
        response = printed;
        return kResultSuccess;
    } catch (const rapidxml::parse_error& e) {
        hooks.log(0, "sign_hash exits with error INVALID_TOKEN. rapidxml::parse_error: %s.\n", e.what());
        hooks.log(3, "sign_hash <--\n");
        return toBridgeResultCode(INVALID_TOKEN);
    } catch (ERROR_CODE code) {
        // Exceptions of other types are not caught here; finishApprovals handles the utility's
        // Exception.
        return toBridgeResultCode(code);
    }
}

// The hooks hold references to the record and the server certificate, so they must not outlive
// this call; they are local and used only within it.
int sign_hash(SigningCertificateRecord& record, const ByteBuffer& serverCert, const ByteBuffer& content,
              const std::map<std::string, std::string>& fields, const TokenProtocolInfo& protocol,
              ByteBuffer& sessionRecord, ByteBuffer& response) {
    coreLogLine(16, "sign_hash -->\n");
    HashResponseHooks hooks;
    hooks.serverCert = &serverCert;
    hooks.log = qiv_core_log;
    hooks.pemFilesSigning = record.pemFilesSigning;
    // The hooks refer to the record: no copy of its key is made for them.
    if (record.pemFilesSigning) {
        hooks.signDigest = [&record](const ByteBuffer& hash, ByteBuffer& signature) {
            signature = sign_digest_with_pfs(record, hash);
            // The PEM signer reports failure by an empty signature, which becomes a result code
            // here so that the builder stops.
            return signature.empty() ? kResultPemSigningFailed : 0;
        };
    } else {
        hooks.signDigest = [&record](const ByteBuffer& hash, ByteBuffer& signature) {
            return sign_hash_in_store(record, hash, signature);
        };
    }
    hooks.encrypt = encrypt_for_server;
    hooks.buildChain = [&record](CertificateBundle& bundle) { return build_cert_chain(record, bundle, true); };
    const int rc = make_signed_hash_response(hooks, content, fields, protocol, sessionRecord, response);
    coreLogLine(16, "sign_hash <--\n");
    return rc;
}

}  // namespace Korvath::SigCtrl
