#include "project/xol/control/nativebridgecrypto/ChainValidation.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "project/xol/control/nativebridgecrypto/CertChain.h"
#include "project/xol/control/nativebridgecrypto/CertStatus.h"
#include "project/xol/control/nativebridgecrypto/CertValidator.h"
#include "project/xol/control/nativebridgecrypto/FetchBudget.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"
#include "project/xol/control/nativebridgecrypto/StoreChain.h"
#include "project/xol/control/nativebridgecrypto/ValidationState.h"
#include "project/xol/control/nativebridgecrypto/X509Names.h"

namespace Nbc {
namespace {

// A certificate of a chain: its DER and the certificate parsed from it (null when it does not parse).
struct ChainCert {
    Bytes der;
    X509Holder cert;
};

X509Holder newReference(X509* cert) {
    if (cert) X509_up_ref(cert);
    return X509Holder(cert);
}

// The store's chain, sorted. A chain the store does not trust keeps its self-issued top among the
// intermediates: it is no trust anchor then. Each certificate is parsed once, from the DER the store gave.
struct SortedChain {
    bool listed = false;   // the store's chain was sorted (else intermediates and roots are missing)
    std::vector<ChainCert> intermediates, roots;
    X509Holder end;
    int code = -1;
    int storeCode = -1;
    StoreTrustChain store;   // as the store built it, the certificate first
    bool trusted = false;
    bool settled = true;   // what the store gives with the signatures checked
};

// What parsing the base64 text of `der` gives: a chain's certificates are parsed once, from their DER.
X509Holder parsedDer(const Bytes& der, int& code) {
    X509Holder cert = der.empty() ? X509Holder() : sharedDerCertificate(der);
    code = der.empty() ? 7 : cert ? 0 : 20;
    return cert;
}

// Sorts the positions of `chain` (each certificate parsed, null when it does not) into intermediates and
// self-issued roots, the end certificate skipped.
void sortCertificates(X509* end, const std::vector<X509*>& chain, std::vector<size_t>& middle,
                      std::vector<size_t>& tops) {
    for (size_t i = 0; i < chain.size(); ++i) {
        X509* cert = chain[i];
        if (cert && X509_cmp(cert, end) == 0) {
            NBC_LOG(kLogTrace, "End cert.\n");
        } else if (cert && isSelfIssued(cert)) {
            NBC_LOG(kLogTrace, "Root cert.\n");
            tops.push_back(i);
        } else {
            NBC_LOG(kLogTrace, "Intermediate cert.\n");
            middle.push_back(i);
        }
    }
}

SortedChain sortChain(const Bytes& der, StoreTrustChain chain) {
    SortedChain sorted;
    sorted.storeCode = chain.code;
    sorted.trusted = chain.trusted;
    sorted.settled = chain.settled;
    sorted.store = std::move(chain);
    {
        NbcTraceScope trace("breakCertChain");
        if (sorted.store.code != 0) {
            NBC_LOG(kLogError, "Invalid parameters to function call breakCertChain.\n");
            return sorted;
        }
        int& code = sorted.code;
        sorted.end = parsedDer(der, code);
        if (code != 0) return sorted;
        std::vector<X509Holder> parsed;
        std::vector<X509*> all;
        for (const Bytes& element : sorted.store.ders) {
            parsed.push_back(parsedDer(element, code));
            all.push_back(parsed.back().get());
        }
        std::vector<size_t> middle, tops;
        sortCertificates(sorted.end.get(), all, middle, tops);
        for (size_t i : middle) sorted.intermediates.push_back({sorted.store.ders[i], std::move(parsed[i])});
        for (size_t i : tops) sorted.roots.push_back({sorted.store.ders[i], std::move(parsed[i])});
        sorted.listed = true;
    }
    if (sorted.trusted && sorted.roots.empty() && sorted.intermediates.empty()) {
        // A self-issued certificate the stores trust as it is: it is its own anchor.
        if (isSelfIssued(sorted.end.get())) sorted.roots.push_back({der, newReference(sorted.end.get())});
    }
    if (!sorted.trusted) {
        for (ChainCert& top : sorted.roots) sorted.intermediates.push_back(std::move(top));
        sorted.roots.clear();
    }
    return sorted;
}

SortedChain sortStoreChain(const Bytes& der) {
    SortedChain sorted = sortChain(der, storeTrustChain(der, false));
    sorted.settled = true;
    return sorted;
}

// The store's chain without its signatures checked, for a validation that verifies them anyway.
SortedChain sortStoreChainLeavingSignatures(const Bytes& der) {
    return sortChain(der, storeTrustChain(der, true));
}

bool sameStoreChain(const SortedChain& a, const SortedChain& b) {
    return a.store.ders == b.store.ders && a.trusted == b.trusted && a.storeCode == b.storeCode && a.code == b.code;
}

// Whether the self-issued `top` (its DER given) verifies under its own key. What the bytes of a
// certificate say of themselves never changes: the roots found to hold are remembered.
bool selfSignatureHolds(X509* top, const Bytes& der) {
    static std::mutex mutex;
    static std::set<Bytes> holding;
    constexpr size_t kRemembered = 16;
    {
        std::lock_guard lock(mutex);
        if (holding.count(der)) return true;
    }
    EVP_PKEY* key = X509_get0_pubkey(top);
    if (!key || X509_check_issued(top, top) != X509_V_OK || X509_verify(top, key) != 1) return false;
    std::lock_guard lock(mutex);
    if (holding.size() >= kRemembered) holding.clear();
    holding.insert(der);
    return true;
}

// Whether the certificate encodes to exactly `der`.
bool encodesTo(X509* cert, const Bytes& der) {
    const int n = i2d_X509(cert, nullptr);
    if (n <= 0 || static_cast<size_t>(n) != der.size()) return false;
    Bytes encoded(static_cast<size_t>(n));
    unsigned char* out = encoded.data();
    return i2d_X509(cert, &out) == n && encoded == der;
}

// Whether a verification vouches for the signatures the store would have checked on `chain`: it verified
// that very chain without a finding a signature could cause, and the top's own signature holds (the
// verification does not check it, the store does).
bool vouchesForSignatures(X509_STORE_CTX* ctx, unsigned flags, const StoreTrustChain& chain) {
    constexpr unsigned kSignatureFindings = kFlagSignatureInvalid | kFlagPathIncomplete | kFlagOtherError;
    STACK_OF(X509)* verified = ctx ? X509_STORE_CTX_get0_chain(ctx) : nullptr;
    if ((flags & kSignatureFindings) || !verified || chain.ders.empty() ||
        sk_X509_num(verified) != static_cast<int>(chain.ders.size()))
        return false;
    for (size_t i = 0; i < chain.ders.size(); ++i)
        if (!encodesTo(sk_X509_value(verified, static_cast<int>(i)), chain.ders[i])) return false;
    return selfSignatureHolds(sk_X509_value(verified, static_cast<int>(chain.ders.size()) - 1), chain.ders.back());
}

// A stack of new references to the certificates; code 20 and no stack when one did not parse.
X509StackHolder certificateStack(const std::vector<ChainCert>& certs, int& code) {
    X509StackHolder stack(sk_X509_new_null());
    if (!stack) {
        code = -1;
        return stack;
    }
    for (const ChainCert& c : certs) {
        if (!c.cert) {
            code = 20;
            return X509StackHolder();
        }
        X509Holder copy = newReference(c.cert.get());
        if (!sk_X509_push(stack.get(), copy.get())) {
            code = -1;
            return X509StackHolder();
        }
        copy.release();
    }
    code = 0;
    return stack;
}

// validateCertWithChainEx's work on parsed certificates. With `storeChain`, `vouched` tells whether the
// verification vouches for that chain's signatures.
void validateStacks(X509* end, STACK_OF(X509) * untrusted, int64_t time, STACK_OF(X509) * trusted, unsigned* flags,
                    const StoreTrustChain* storeChain = nullptr, bool* vouched = nullptr) {
    CertValidator validator(time, untrusted, trusted);
    unsigned out = 0;
    validator.validate(end, out);
    *flags = out;
    NBC_LOG(kLogTrace, "Cert validation result: 0x%x.\n", out);
    if (storeChain && vouched) *vouched = vouchesForSignatures(validator.context(), out, *storeChain);
}

// validateCertWithChainEx for the sorted store chain of the DER `der`, each certificate as parsed once.
void validateSorted(const Bytes& der, const SortedChain& sorted, int64_t time, unsigned* flags, int& code,
                    const StoreTrustChain* storeChain = nullptr, bool* vouched = nullptr) {
    NbcTraceScope trace("validateCertWithChainEx");
    code = -1;
    X509Holder parsedEnd;
    X509* end = sorted.end.get();
    if (!end) {
        parsedEnd = parsedDer(der, code);
        if (code != 0) return;
        end = parsedEnd.get();
    }
    if (!sorted.listed) {
        // No list to build the stacks from.
        code = -1;
        NBC_LOG(kLogError, "Invalid argument.\n");
        return;
    }
    X509StackHolder trusted = certificateStack(sorted.roots, code);
    if (code != 0) return;
    X509StackHolder untrusted = certificateStack(sorted.intermediates, code);
    if (code != 0) return;
    validateStacks(end, untrusted.get(), time, trusted.get(), flags, storeChain, vouched);
}

}  // namespace

void breakCertChain(const char* endText, char** chain, char*** intermediates, char*** roots, int& code) {
    NbcTraceScope trace("breakCertChain");
    if (!endText || !chain || !intermediates || !roots) {
        NBC_LOG(kLogError, "Invalid parameters to function call breakCertChain.\n");
        return;
    }
    X509Holder end = parseCertificateText(endText, code);
    if (code != 0) return;
    std::vector<X509Holder> parsed;
    std::vector<X509*> all;
    for (char** p = chain; *p; ++p) {
        parsed.push_back(parseCertificateText(*p, code));
        all.push_back(parsed.back().get());
    }
    std::vector<size_t> middle, tops;
    sortCertificates(end.get(), all, middle, tops);
    auto texts = [chain](const std::vector<size_t>& positions) {
        std::vector<std::string> out;
        for (size_t i : positions) out.emplace_back(chain[i]);
        return out;
    };
    *intermediates = toTextArray(texts(middle));
    *roots = toTextArray(texts(tops));
}

void validateCertWithChainEx(const char* endText, char** intermediates, int64_t time, char** roots, unsigned* flags,
                             int& code) {
    NbcTraceScope trace("validateCertWithChainEx");
    code = -1;
    if (!endText || !flags) {
        NBC_LOG(kLogError, "Invalid parameters to function call validateCertWithChainEx.\n");
        return;
    }
    X509Holder end = parseCertificateText(endText, code);
    if (code != 0) return;
    X509StackHolder trusted = buildCertificateStack(roots, &code);
    if (code != 0) return;
    X509StackHolder untrusted = buildCertificateStack(intermediates, &code);
    if (code != 0) return;
    validateStacks(end.get(), untrusted.get(), time, trusted.get(), flags);
}

}  // namespace Nbc

int nbcValidateCertEx(const Meridane::Util::ByteBuffer& der, Meridane::Crypto::CertStatus& status, long long time) {
    using namespace Nbc;
    NbcTraceScope trace("nbcValidateCertEx");
    std::lock_guard lock(certificateValidationLock());
    // A caller that gave up while this call waited for the lock no longer wants the answer.
    if (callerDeadlinePassed()) {
        NBC_LOG(kLogWarning, "Certificate validation not started: the caller's time ran out.\n");
        status = Meridane::Crypto::CertStatus();
        return -1;
    }
    FetchBudgetScope budget;
    int code = -1;
    try {
        const Bytes bytes(der.data(), der.data() + der.size());
        // The store's chain is built without checking its signatures when the verification below checks
        // them too; where it cannot vouch for them, the store's checked chain decides, and a chain that
        // turns out otherwise is validated again.
        SortedChain sorted = sortStoreChainLeavingSignatures(bytes);
        unsigned flags = 0;
        code = sorted.code;
        bool vouched = false;
        validateSorted(bytes, sorted, time, &flags, code, sorted.settled ? nullptr : &sorted.store, &vouched);
        if (!sorted.settled && vouched) {
            keepCheckedTrustChain(bytes, sorted.store);
        } else if (!sorted.settled) {
            SortedChain checked = sortStoreChain(bytes);
            if (!sameStoreChain(checked, sorted)) {
                flags = 0;
                code = checked.code;
                validateSorted(bytes, checked, time, &flags, code);
            }
        }
        if (code == 0) status.setFromFlags(flags);
    } catch (const std::exception& e) {
        // The temporary folder, the platform or memory failed: the validation did not run.
        NBC_LOG(kLogError, "Certificate validation failed. Reason: %s.\n", e.what());
        code = -1;
    } catch (...) {
        code = -1;
    }
    if (code != 0) status = Meridane::Crypto::CertStatus();
    ERR_clear_error();
    return code;
}

int nbcValidateCert(const Meridane::Util::ByteBuffer& der, Meridane::Crypto::CertStatus& status) {
    return nbcValidateCertEx(der, status, -1);
}

namespace Nbc {
namespace {

int collectChain(const Meridane::Util::ByteBuffer& der, std::vector<Meridane::Util::String>& intermediates,
                 std::vector<Meridane::Util::String>& roots, std::vector<Meridane::Util::String>& crls,
                 std::vector<Meridane::Util::String>& ocspResponses) {
    const Bytes bytes(der.data(), der.data() + der.size());
    int code = 0;
    // The store's trust decides here as in a validation: an untrusted top is handed out as an intermediate.
    SortedChain sorted = sortStoreChain(bytes);
    if (sorted.storeCode != 0) return sorted.storeCode;
    X509Holder cert = sorted.end ? newReference(sorted.end.get()) : parsedDer(bytes, code);
    if (code != 0) return code;
    code = sorted.code;
    if (code != 0) return code;
    X509StackHolder trustedStack = certificateStack(sorted.roots, code);
    if (code != 0) return code;
    X509StackHolder untrustedStack = certificateStack(sorted.intermediates, code);
    if (code != 0) return code;
    CertChain chain;
    chain.build(cert.get(), trustedStack.get(), untrustedStack.get());
    chain.retrieve_revocation_data(nullptr, -1);
    std::vector<Bytes> crlDer, ocspDer;
    chain.getRevocationData(crlDer, ocspDer);
    // Built whole before anything is appended: a failure part-way leaves the caller's lists as they were.
    auto asString = [](const Bytes& b) { return Meridane::Util::String(base64Text(b.data(), b.size()).c_str()); };
    std::vector<Meridane::Util::String> newCrls, newOcsps, newRoots, newIntermediates;
    for (const Bytes& b : crlDer) newCrls.push_back(asString(b));
    for (const Bytes& b : ocspDer) newOcsps.push_back(asString(b));
    for (const ChainCert& top : sorted.roots)
        if (bytes != top.der) newRoots.push_back(asString(top.der));   // a self-issued certificate trusted as itself is no root of its own
    for (const ChainCert& middle : sorted.intermediates) newIntermediates.push_back(asString(middle.der));
    crls.reserve(crls.size() + newCrls.size());
    ocspResponses.reserve(ocspResponses.size() + newOcsps.size());
    roots.reserve(roots.size() + newRoots.size());
    intermediates.reserve(intermediates.size() + newIntermediates.size());
    crls.insert(crls.end(), newCrls.begin(), newCrls.end());
    ocspResponses.insert(ocspResponses.end(), newOcsps.begin(), newOcsps.end());
    roots.insert(roots.end(), newRoots.begin(), newRoots.end());
    intermediates.insert(intermediates.end(), newIntermediates.begin(), newIntermediates.end());
    return 0;
}

}  // namespace
}  // namespace Nbc

int nbcGetCertificateChain(const Meridane::Util::ByteBuffer& der, std::vector<Meridane::Util::String>& intermediates,
                           std::vector<Meridane::Util::String>& roots, std::vector<Meridane::Util::String>& crls,
                           std::vector<Meridane::Util::String>& ocspResponses) {
    using namespace Nbc;
    NbcTraceScope trace("nbcGetCertificateChain");
    std::lock_guard lock(certificateValidationLock());
    FetchBudgetScope budget;
    int code = -1;
    try {
        code = collectChain(der, intermediates, roots, crls, ocspResponses);
    } catch (const std::exception& e) {
        // The temporary folder, the platform or memory failed: nothing was collected.
        NBC_LOG(kLogError, "Certificate chain collection failed. Reason: %s.\n", e.what());
        code = -1;
    } catch (...) {
        code = -1;
    }
    ERR_clear_error();
    return code;
}
