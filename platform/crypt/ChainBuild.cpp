// Chain building on OpenSSL's verifier. The verify callback records each depth's error and lets the
// verification go on, so that one run yields every element's findings as CryptoAPI reports them.
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <map>

#include "platform/base/LastError.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/CertInternal.h"
#include "platform/crypt/ChainInternal.h"
#include "platform/crypt/FetchBudget.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/Store.h"
#include "platform/crypt/StoreFile.h"
#include "platform/crypt/VerifyRun.h"

namespace platform::crypt {
using detail::fail;

namespace {

struct StoreCtxFree { void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); } };
struct X509StoreFree { void operator()(X509_STORE* s) const { X509_STORE_free(s); } };
struct CertCtxFree { void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); } };
struct StoreClose { void operator()(StoreObject* s) const { CertCloseStore(s, 0); } };
using CertCtxPtr = std::unique_ptr<const CERT_CONTEXT, CertCtxFree>;
using StorePtr = std::unique_ptr<StoreObject, StoreClose>;

struct DepthErrors {
    std::map<int, std::vector<int>> byDepth;
};

int recordAndContinue(int ok, X509_STORE_CTX* ctx) {
    if (!ok) {
        auto* errors = static_cast<DepthErrors*>(X509_STORE_CTX_get_app_data(ctx));
        errors->byDepth[X509_STORE_CTX_get_error_depth(ctx)].push_back(X509_STORE_CTX_get_error(ctx));
    }
    return 1;
}

// Stands in for OpenSSL's last step, which checks each signature and time of the built chain: the
// chain's building, constraints and trust are judged as always.
int leaveSignaturesAndTimes(X509_STORE_CTX*) { return 1; }

// OpenSSL's verdicts as CERT_TRUST_* error bits of `x`'s element; partial-chain findings go to
// `partial`. Every finding lands on a bit the callers read: what is not judged here is never "valid".
DWORD trustBits(int error, X509* x, bool& partial) {
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        partial = true;
        return 0;
    case X509_V_ERR_INVALID_CA:
        // A CA whose key usage leaves out keyCertSign may not issue: a usage finding, as for any
        // key used outside its usages; otherwise its basic constraints are at fault.
        if (x && (X509_get_extension_flags(x) & EXFLAG_KUSAGE) && !(X509_get_key_usage(x) & KU_KEY_CERT_SIGN))
            return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_INVALID_NON_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
    case X509_V_ERR_INVALID_EXTENSION:
        return CERT_TRUST_INVALID_EXTENSION;
    default:
        // Name constraints, policy constraints and whatever else has no counterpart here: the names
        // or policies the chain allows do not cover this certificate, and it must not pass as "valid".
        return CERT_TRUST_INVALID_EXTENSION | CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    }
}

// Whether `x` is self-signed: self-issued and its signature verifies under its own key. The top of a
// chain whose verification ran to its end (X509_V_FLAG_CHECK_SS_SIGNATURE set) has had that signature
// checked already, a failure recorded at its depth: no second RSA verification for what is known.
bool selfSigned(X509* x, bool verifiedTop, const std::vector<int>& findings) {
    if (!verifiedTop) return X509_self_signed(x, 1) == 1;
    if (X509_self_signed(x, 0) != 1) return false;
    for (int error : findings)
        if (error == X509_V_ERR_CERT_SIGNATURE_FAILURE || error == X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY)
            return false;
    return true;
}

// The element's extended key usage, when it has one, holds the requested usages.
bool usageAllowed(PCCERT_CONTEXT cert, const CERT_USAGE_MATCH& usage) {
    if (usage.usageIdentifiers.empty()) return true;
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(detail::data(cert).x509.get(), NID_ext_key_usage, nullptr, nullptr));
    ERR_clear_error();
    if (!eku) return true;
    auto has = [&](const std::string& oid) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
            const std::string o = ossl::oidText(sk_ASN1_OBJECT_value(eku, i));
            if (o == oid || o == "2.5.29.37.0") return true;
        }
        return false;
    };
    bool ok = usage.dwType == USAGE_MATCH_TYPE_AND;
    for (const auto& oid : usage.usageIdentifiers) {
        if (usage.dwType == USAGE_MATCH_TYPE_AND) ok = ok && has(oid);
        else ok = ok || has(oid);
    }
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    return ok;
}

StorePtr openSystem(const char* name, DWORD location) {
    const DWORD saved = platform::GetLastError();
    StorePtr s(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, kDefaultEncoding, nullptr, location | CERT_STORE_READONLY_FLAG, name));
    platform::SetLastError(saved);
    return s;
}

// Every certificate of the stores, as contexts that carry their store's properties.
void collect(HCERTSTORE store, std::vector<CertCtxPtr>& out) {
    if (!store) return;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c))
        out.emplace_back(CertDuplicateCertificateContext(c));
}

}  // namespace

ChainEngineObject::~ChainEngineObject() {
    CertCloseStore(exclusiveRoot, 0);
    for (HCERTSTORE s : additionalStores) CertCloseStore(s, 0);
}

ChainContextObject::~ChainContextObject() {
    for (auto& chain : chains)
        for (auto& e : chain.elements) CertFreeCertificateContext(e.pCertContext);
    for (PCCRL_CONTEXT c : crls) CertFreeCRLContext(c);
}

BOOL CertCreateCertificateChainEngine(const CERT_CHAIN_ENGINE_CONFIG* config, HCERTCHAINENGINE* engine) {
    if (engine) *engine = nullptr;
    if (detail::takeFault("CertCreateCertificateChainEngine")) return FALSE_;
    if (!config || !engine) return fail(E_INVALIDARG);
    auto e = std::make_unique<ChainEngineObject>();
    e->exclusiveRoot = CertDuplicateStore(config->hExclusiveRoot);
    for (HCERTSTORE s : config->additionalStores)
        if (s) e->additionalStores.push_back(CertDuplicateStore(s));
    if (config->dwUrlRetrievalTimeout) e->timeoutMs = config->dwUrlRetrievalTimeout;
    *engine = e.release();
    return TRUE_;
}

void CertFreeCertificateChainEngine(HCERTCHAINENGINE engine) { delete engine; }

PCCERT_CHAIN_CONTEXT CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
    if (chain) const_cast<ChainContextObject*>(static_cast<const ChainContextObject*>(chain))->refs.fetch_add(1);
    return chain;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
    if (!chain) return;
    auto* obj = const_cast<ChainContextObject*>(static_cast<const ChainContextObject*>(chain));
    if (obj->refs.fetch_sub(1) == 1) delete obj;
}

BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT cert, const FILETIME* time,
                             HCERTSTORE additionalStore, const CERT_CHAIN_PARA* para, DWORD flags, void*,
                             PCCERT_CHAIN_CONTEXT* chainOut) {
    if (chainOut) *chainOut = nullptr;
    if (detail::takeFault("CertGetCertificateChain")) return FALSE_;
    if (!cert || !chainOut) return fail(E_INVALIDARG);
    ChainEngineObject defaultEngine;
    const ChainEngineObject& eng = engine ? *engine : defaultEngine;
    const int64_t ticks = time ? platform::fileTimeToTicks(*time) : platform::nowTicksSince1601();

    // The stores are opened for each chain, so that what was added since is seen (under one look-up of
    // the platform root).
    const StoreRootScope root;
    std::vector<StorePtr> opened;
    std::vector<HCERTSTORE> roots, others;
    if (eng.exclusiveRoot) roots.push_back(eng.exclusiveRoot);
    else
        for (DWORD loc : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE})
            if (auto s = openSystem("ROOT", loc)) { roots.push_back(s.get()); opened.push_back(std::move(s)); }
    if (additionalStore) others.push_back(additionalStore);
    for (HCERTSTORE s : eng.additionalStores) others.push_back(s);
    for (const char* name : {"CA", "MY"})
        for (DWORD loc : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE})
            if (auto s = openSystem(name, loc)) { others.push_back(s.get()); opened.push_back(std::move(s)); }

    std::vector<CertCtxPtr> trusted, untrusted;
    for (HCERTSTORE s : roots) collect(s, trusted);
    for (HCERTSTORE s : others) collect(s, untrusted);

    std::unique_ptr<X509_STORE, X509StoreFree> x509Store(X509_STORE_new());
    ossl::X509StackPtr untrustedStack(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new_ex(ossl::libCtx(), nullptr));
    if (!x509Store || !untrustedStack || !ctx) return fail(NTE_NO_MEMORY);
    std::map<const X509*, PCCERT_CONTEXT> contextOf;
    for (auto& c : trusted) {
        X509* x = detail::data(c.get()).x509.get();
        X509_STORE_add_cert(x509Store.get(), x);
        contextOf.emplace(x, c.get());
    }
    for (auto& c : untrusted) {
        X509* x = detail::data(c.get()).x509.get();
        X509_up_ref(x);
        sk_X509_push(untrustedStack.get(), x);
        contextOf.emplace(x, c.get());
    }
    ERR_clear_error();
    X509* leaf = detail::data(cert).x509.get();
    DepthErrors errors;
    if (X509_STORE_CTX_init(ctx.get(), x509Store.get(), leaf, untrustedStack.get()) != 1) {
        ERR_clear_error();
        return fail(NTE_FAIL);
    }
    X509_STORE_CTX_set_app_data(ctx.get(), &errors);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>((ticks - platform::kEpochDelta1601To1970Ticks) /
                                                          platform::kTicksPerSecond));
    // Policy constraints of the chain are judged too (any policy is acceptable unless a CA demands one).
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CHECK_SS_SIGNATURE | X509_V_FLAG_POLICY_CHECK);
    if (flags & CERT_CHAIN_SIGNATURES_LEFT_TO_CALLER) X509_STORE_CTX_set_verify(ctx.get(), leaveSignaturesAndTimes);
    // A verification that stopped (a key that does not decode, an internal error) built no trustworthy
    // chain: it must not come back clean, whatever it recorded before it stopped.
    const bool stopped = verifyAndRecord(ctx.get(), recordAndContinue) == VerifyEnd::kStopped;

    auto result = std::make_unique<ChainContextObject>();
    CERT_SIMPLE_CHAIN& simple = result->chains.emplace_back();
    bool partial = false;
    STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get());
    const int n = built ? sk_X509_num(built) : 0;
    for (int depth = 0; depth < std::max(n, 1); ++depth) {
        CERT_CHAIN_ELEMENT e;
        X509* x = n ? sk_X509_value(built, depth) : leaf;
        auto it = contextOf.find(x);
        e.pCertContext = depth == 0 ? CertDuplicateCertificateContext(cert)
                         : it != contextOf.end() ? CertDuplicateCertificateContext(it->second)
                                                 : nullptr;
        if (!e.pCertContext) {
            const Bytes der = ossl::toDer(x, i2d_X509);
            e.pCertContext = CertCreateCertificateContext(kDefaultEncoding, der.data(), static_cast<DWORD>(der.size()));
            if (!e.pCertContext) return FALSE_;
        }
        for (int err : errors.byDepth[depth]) e.TrustStatus.dwErrorStatus |= trustBits(err, x, partial);
        if (selfSigned(x, depth == n - 1 && !stopped, errors.byDepth[depth]))
            e.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
        ERR_clear_error();
        if (para && e.pCertContext && !usageAllowed(e.pCertContext, para->RequestedUsage))
            e.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        simple.elements.push_back(e);
    }

    if (stopped) {
        partial = true;
        simple.elements.back().TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    }

    const DWORD scope = flags & (CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                 CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT);
    if (scope) {
        // Every download of this chain shares one deadline (the caller's, when it opened one).
        FetchBudgetScope budget;
        RevocationSources sources;
        sources.cacheOnly = (flags & (CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY | CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL)) != 0;
        sources.timeoutMs = eng.timeoutMs;
        StorePtr cache(CertOpenSystemStoreA(nullptr, "CA"));
        sources.cache = cache.get();
        for (HCERTSTORE s : others) sources.stores.push_back(s);
        for (HCERTSTORE s : roots) sources.stores.push_back(s);
        const size_t count = simple.elements.size();
        const bool topIsRoot = (simple.elements.back().TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) != 0;
        size_t last = count;   // elements [0, last) are checked
        if (scope & CERT_CHAIN_REVOCATION_CHECK_END_CERT) last = 1;
        else if ((scope & CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT) && topIsRoot && count > 1) last = count - 1;
        for (size_t i = 0; i < last; ++i) {
            auto& e = simple.elements[i];
            PCCERT_CONTEXT issuer = i + 1 < count ? simple.elements[i + 1].pCertContext
                                    : (e.TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) ? e.pCertContext
                                                                                               : nullptr;
            RevocationOutcome r = checkRevocation(e.pCertContext, issuer, ticks, sources);
            e.TrustStatus.dwErrorStatus |= r.errorBits;
            auto& info = result->revocationInfos.emplace_back();
            info.dwRevocationResult = r.result;
            if (r.crl) {
                result->crls.push_back(r.crl);
                auto& crlInfo = result->crlInfos.emplace_back();
                crlInfo.pBaseCrlContext = r.crl;
                crlInfo.pCrlEntry = r.entry;
                info.pCrlInfo = &crlInfo;
            }
            e.pRevocationInfo = &info;
        }
    }

    for (const auto& e : simple.elements) {
        simple.TrustStatus.dwErrorStatus |= e.TrustStatus.dwErrorStatus;
    }
    if (partial) simple.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_PARTIAL_CHAIN;
    result->TrustStatus = simple.TrustStatus;
    *chainOut = result.release();
    return TRUE_;
}

}  // namespace platform::crypt
