#include "project/xol/control/nativebridgecrypto/StoreChain.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/lib/util/Base64.h"
#include "common/lib/util/String.h"
#include "platform/base/LastError.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/Chain.h"
#include "project/xol/control/nativebridgecrypto/CertUtil.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"

namespace Nbc {

std::string base64Text(const unsigned char* data, size_t n) {
    return Meridane::Util::base64_encode_ansi(Meridane::Util::ByteBuffer(data, static_cast<int>(n)));
}

char** toTextArray(const std::vector<std::string>& texts) {
    auto** list = static_cast<char**>(std::calloc(texts.size() + 1, sizeof(char*)));
    if (!list) return nullptr;
    for (size_t i = 0; i < texts.size(); ++i) {
        list[i] = strdup(texts[i].c_str());
        if (!list[i]) {
            freeCertificateList(list);
            return nullptr;
        }
    }
    return list;
}

namespace {

struct CertContextFree {
    void operator()(platform::crypt::PCCERT_CONTEXT c) const { platform::crypt::CertFreeCertificateContext(c); }
};
struct ChainFree {
    void operator()(platform::crypt::PCCERT_CHAIN_CONTEXT c) const { platform::crypt::CertFreeCertificateChain(c); }
};

struct BuiltChain {
    std::vector<std::string> texts;
    bool trusted = false;
};

// The chains a thread has built since its outermost StoreChainSnapshot began, by certificate text.
struct ThreadChains {
    int depth = 0;
    std::map<std::string, BuiltChain> built;
};

ThreadChains& threadChains() {
    thread_local ThreadChains chains;
    return chains;
}

// The store's chain for the certificate; false when none could be built. `flags` as the chain engine's.
bool buildChain(const char* certificateText, BuiltChain& out, platform::DWORD flags) {
    using namespace platform::crypt;
    Bytes der;
    if (certificateText) base64TextToBytes(certificateText, der);
    if (der.empty()) {
        NBC_LOG(kLogError, "The certificate is not in a valid base64 format.\n");
        return false;
    }
    std::unique_ptr<const CERT_CONTEXT, CertContextFree> cert(
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<platform::DWORD>(der.size())));
    if (!cert) {
        NBC_LOG(kLogError, "CertCreateCertificateContext return an error code %d\n",
                static_cast<int>(platform::GetLastError()));
        return false;
    }
    PCCERT_CHAIN_CONTEXT raw = nullptr;
    CERT_CHAIN_PARA para;
    if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, nullptr, &para, flags, nullptr, &raw)) {
        NBC_LOG(kLogError, "CertGetCertificateChain return an error code %d\n", static_cast<int>(platform::GetLastError()));
        return false;
    }
    std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(raw);
    if (!chain || chain->chains.empty()) {
        NBC_LOG(kLogError, "CertGetCertificateChain failed to build the certificate chain.\n");
        return false;
    }
    // Trust is where the chain ends, not whether every element is fine now: an expired certificate under a
    // trusted root is judged by its times (at the validation's own time), not demoted to untrusted.
    constexpr platform::DWORD kNotAnchored = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                             CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC;
    out.trusted = (chain->TrustStatus.dwErrorStatus & kNotAnchored) == 0;
    for (const CERT_CHAIN_ELEMENT& element : chain->chains.back().elements)
        out.texts.push_back(base64Text(element.pCertContext->encoded, element.pCertContext->encodedSize));
    return true;
}

}  // namespace

StoreChainSnapshot::StoreChainSnapshot() { ++threadChains().depth; }

StoreChainSnapshot::~StoreChainSnapshot() {
    ThreadChains& chains = threadChains();
    if (--chains.depth == 0) chains.built.clear();
}

void freeCertificateList(char** list) {
    if (!list) return;
    for (char** p = list; *p; ++p) std::free(*p);
    std::free(list);
}

namespace {

// The chain of the thread's snapshot, else one built with `flags`; `settled` tells whether it is what a
// checked build gives (and then the snapshot keeps it).
char** trustChain(const char* certificateText, platform::DWORD flags, bool& trusted, bool& settled, int& code) {
    code = -1;
    trusted = false;
    settled = false;
    ThreadChains& chains = threadChains();
    const auto seen = chains.depth > 0 && certificateText ? chains.built.find(certificateText) : chains.built.end();
    BuiltChain built;
    if (seen != chains.built.end()) {
        built = seen->second;
        settled = true;
    } else {
        if (!buildChain(certificateText, built, flags)) return nullptr;
        // Signatures only ever take trust away: a chain untrusted without them is untrusted with them.
        settled = !(flags & platform::crypt::CERT_CHAIN_SIGNATURES_LEFT_TO_CALLER) || !built.trusted;
        if (settled && chains.depth > 0 && certificateText) chains.built.emplace(certificateText, built);
    }
    trusted = built.trusted;
    char** list = toTextArray(built.texts);
    if (list) code = 0;
    return list;
}

}  // namespace

char** getCertificateTrustChain(const char* certificateText, bool& trusted, int& code) {
    bool settled = false;
    return trustChain(certificateText, 0, trusted, settled, code);
}

char** getTrustChainLeavingSignatures(const char* certificateText, bool& trusted, bool& settled, int& code) {
    return trustChain(certificateText, platform::crypt::CERT_CHAIN_SIGNATURES_LEFT_TO_CALLER, trusted, settled, code);
}

void keepCheckedTrustChain(const char* certificateText, const std::vector<std::string>& texts, bool trusted) {
    ThreadChains& chains = threadChains();
    if (chains.depth > 0 && certificateText) chains.built.emplace(certificateText, BuiltChain{texts, trusted});
}

}  // namespace Nbc
