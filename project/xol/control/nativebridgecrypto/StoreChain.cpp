/*
 * Builds the chain the certificate stores give for a DER certificate and remembers it per thread
 * while a StoreChainSnapshot lives. storeTrustChain looks in the thread's map first and otherwise
 * calls buildChain, which turns the platform's chain context into copied DER bytes and a trust
 * verdict. A trusted chain built without signature checks stays out of the map until the caller
 * has verified it and passes it to keepCheckedTrustChain.
 */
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
    // The extra slot and the zero fill keep the list terminated at every moment, so
    // freeCertificateList can also release a half-filled list when strdup fails.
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

// The chains a thread has built since its outermost StoreChainSnapshot began, by certificate DER.
struct ThreadChains {
    // Number of snapshots alive on this thread; `built` is consulted and filled only while it is
    // above zero.
    int depth = 0;
    std::map<Bytes, StoreTrustChain> built;
};

ThreadChains& threadChains() {
    // One instance per thread, so the map needs no lock and a snapshot has no effect on other
    // threads.
    thread_local ThreadChains chains;
    return chains;
}

// The store's chain for the certificate's DER; false when none could be built. `flags` as the chain engine's.
bool buildChain(const Bytes& der, StoreTrustChain& out, platform::DWORD flags) {
    using namespace platform::crypt;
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
    // The check for an empty list also guards the back() call below.
    if (!chain || chain->chains.empty()) {
        NBC_LOG(kLogError, "CertGetCertificateChain failed to build the certificate chain.\n");
        return false;
    }
    // Trust is where the chain ends, not whether every element is fine now: an expired certificate under a
    // trusted root is judged by its times (at the validation's own time), not demoted to untrusted.
    constexpr platform::DWORD kNotAnchored = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                             CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_CYCLIC;
    out.trusted = (chain->TrustStatus.dwErrorStatus & kNotAnchored) == 0;
    // Elements come from the last simple chain in the context. Their bytes are copied because the
    // context is freed when this function returns.
    for (const CERT_CHAIN_ELEMENT& element : chain->chains.back().elements) {
        const unsigned char* bytes = element.pCertContext->encoded;
        out.ders.emplace_back(bytes, bytes + element.pCertContext->encodedSize);
    }
    return true;
}

}  // namespace

StoreChainSnapshot::StoreChainSnapshot() { ++threadChains().depth; }

StoreChainSnapshot::~StoreChainSnapshot() {
    ThreadChains& chains = threadChains();
    // Only the end of the outermost snapshot empties the map: with two nested, the inner one takes
    // the depth from 2 to 1 and the chains stay.
    if (--chains.depth == 0) chains.built.clear();
}

void freeCertificateList(char** list) {
    if (!list) return;
    for (char** p = list; *p; ++p) std::free(*p);
    std::free(list);
}

StoreTrustChain storeTrustChain(const Bytes& der, bool leavingSignatures) {
    const platform::DWORD flags = leavingSignatures ? platform::crypt::CERT_CHAIN_SIGNATURES_LEFT_TO_CALLER : 0;
    ThreadChains& chains = threadChains();
    // Without a snapshot the end iterator stands for "not found", so both cases share the test
    // below.
    const auto seen = chains.depth > 0 ? chains.built.find(der) : chains.built.end();
    if (seen != chains.built.end()) {
        StoreTrustChain kept = seen->second;
        // Whatever is in the map was either settled when built or recorded by the caller as
        // checked, so it is handed out as settled even if the recorded copy did not say so.
        kept.settled = true;
        kept.code = 0;
        return kept;
    }
    StoreTrustChain built;
    // A failure returns a fresh result with code -1 and no partial data. It is not remembered, so
    // a later request tries the stores again.
    if (!buildChain(der, built, flags)) return StoreTrustChain();
    // Signatures only ever take trust away: a chain untrusted without them is untrusted with them.
    built.settled = !leavingSignatures || !built.trusted;
    built.code = 0;
    // An unsettled chain must not be kept, since the lookup above would hand it out as checked.
    // With leavingSignatures set, this means that only untrusted chains are stored here.
    if (built.settled && chains.depth > 0) chains.built.emplace(der, built);
    return built;
}

void keepCheckedTrustChain(const Bytes& der, const StoreTrustChain& chain) {
    ThreadChains& chains = threadChains();
    // emplace does not overwrite: the first chain recorded for a certificate stays until the
    // snapshot ends.
    if (chains.depth > 0) chains.built.emplace(der, chain);
}

}  // namespace Nbc
