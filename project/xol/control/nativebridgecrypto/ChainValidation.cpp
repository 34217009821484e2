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

struct TextListFree {
    void operator()(char** list) const { freeCertificateList(list); }
};
using TextList = std::unique_ptr<char*, TextListFree>;

std::string base64OfBuffer(const Meridane::Util::ByteBuffer& der) {
    return der.empty() ? std::string() : base64Text(der.data(), static_cast<size_t>(der.size()));
}

// The store's chain, sorted. A chain the store does not trust keeps its self-issued top among the
// intermediates: it is no trust anchor then.
struct SortedChain {
    TextList intermediates, roots;
    int code = -1;
    int storeCode = -1;
    std::vector<std::string> chain;   // as the store built it, the certificate first
    bool trusted = false;
    bool settled = true;   // what the store gives with the signatures checked
};

SortedChain sortChain(const std::string& text, TextList chain, bool trusted, int storeCode) {
    SortedChain sorted;
    sorted.storeCode = storeCode;
    sorted.trusted = trusted;
    for (char** p = chain.get(); p && *p; ++p) sorted.chain.emplace_back(*p);
    char** intermediates = nullptr;
    char** roots = nullptr;
    breakCertChain(text.c_str(), chain.get(), &intermediates, &roots, sorted.code);
    sorted.intermediates.reset(intermediates);
    sorted.roots.reset(roots);
    X509Holder end;
    if (trusted && roots && intermediates && !roots[0] && !intermediates[0]) {
        // A self-issued certificate the stores trust as it is: it is its own anchor.
        int code = 0;
        end = parseCertificateText(text.c_str(), code);
        if (end && isSelfIssued(end.get())) sorted.roots.reset(toTextArray({text}));
    }
    if (!trusted && roots && intermediates) {
        std::vector<std::string> all;
        for (char** p = intermediates; *p; ++p) all.emplace_back(*p);
        for (char** p = roots; *p; ++p) all.emplace_back(*p);
        sorted.intermediates.reset(toTextArray(all));
        sorted.roots.reset(toTextArray({}));
    }
    return sorted;
}

SortedChain sortStoreChain(const std::string& text) {
    bool trusted = false;
    int storeCode = -1;
    TextList chain(getCertificateTrustChain(text.c_str(), trusted, storeCode));
    return sortChain(text, std::move(chain), trusted, storeCode);
}

// The store's chain without its signatures checked, for a validation that verifies them anyway.
SortedChain sortStoreChainLeavingSignatures(const std::string& text) {
    bool trusted = false, settled = false;
    int storeCode = -1;
    TextList chain(getTrustChainLeavingSignatures(text.c_str(), trusted, settled, storeCode));
    SortedChain sorted = sortChain(text, std::move(chain), trusted, storeCode);
    sorted.settled = settled;
    return sorted;
}

struct OpenSslBytesFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

bool sameStoreChain(const SortedChain& a, const SortedChain& b) {
    return a.chain == b.chain && a.trusted == b.trusted && a.storeCode == b.storeCode && a.code == b.code;
}

// Whether the self-issued `top` (its base64 text given) verifies under its own key. What the bytes of a
// certificate say of themselves never changes: the roots found to hold are remembered.
bool selfSignatureHolds(X509* top, const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string> holding;
    constexpr size_t kRemembered = 16;
    {
        std::lock_guard lock(mutex);
        if (holding.count(text)) return true;
    }
    EVP_PKEY* key = X509_get0_pubkey(top);
    if (!key || X509_check_issued(top, top) != X509_V_OK || X509_verify(top, key) != 1) return false;
    std::lock_guard lock(mutex);
    if (holding.size() >= kRemembered) holding.clear();
    holding.insert(text);
    return true;
}

// Whether a verification vouches for the signatures the store would have checked on `chain`: it verified
// that very chain without a finding a signature could cause, and the top's own signature holds (the
// verification does not check it, the store does).
bool vouchesForSignatures(X509_STORE_CTX* ctx, unsigned flags, const std::vector<std::string>& chain) {
    constexpr unsigned kSignatureFindings = kFlagSignatureInvalid | kFlagPathIncomplete | kFlagOtherError;
    STACK_OF(X509)* verified = ctx ? X509_STORE_CTX_get0_chain(ctx) : nullptr;
    if ((flags & kSignatureFindings) || !verified || chain.empty() || sk_X509_num(verified) != static_cast<int>(chain.size()))
        return false;
    for (size_t i = 0; i < chain.size(); ++i) {
        unsigned char* raw = nullptr;
        const int n = i2d_X509(sk_X509_value(verified, static_cast<int>(i)), &raw);
        const std::unique_ptr<unsigned char, OpenSslBytesFree> der(raw);
        if (n <= 0 || base64Text(der.get(), static_cast<size_t>(n)) != chain[i]) return false;
    }
    return selfSignatureHolds(sk_X509_value(verified, static_cast<int>(chain.size()) - 1), chain.back());
}

// validateCertWithChainEx's work. With `storeChain`, `vouched` tells whether the verification vouches for
// that chain's signatures.
void validateTexts(const char* endText, char** intermediates, int64_t time, char** roots, unsigned* flags, int& code,
                   const std::vector<std::string>* storeChain = nullptr, bool* vouched = nullptr) {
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
    CertValidator validator(time, untrusted.get(), trusted.get());
    unsigned out = 0;
    validator.validate(end.get(), out);
    *flags = out;
    NBC_LOG(kLogTrace, "Cert validation result: 0x%x.\n", out);
    if (storeChain && vouched) *vouched = vouchesForSignatures(validator.context(), out, *storeChain);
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
    std::vector<std::string> middle, tops;
    for (char** p = chain; *p; ++p) {
        X509Holder cert = parseCertificateText(*p, code);
        if (cert && X509_cmp(cert.get(), end.get()) == 0) {
            NBC_LOG(kLogTrace, "End cert.\n");
        } else if (cert && isSelfIssued(cert.get())) {
            NBC_LOG(kLogTrace, "Root cert.\n");
            tops.emplace_back(*p);
        } else {
            NBC_LOG(kLogTrace, "Intermediate cert.\n");
            middle.emplace_back(*p);
        }
    }
    *intermediates = toTextArray(middle);
    *roots = toTextArray(tops);
}

void validateCertWithChainEx(const char* endText, char** intermediates, int64_t time, char** roots, unsigned* flags,
                             int& code) {
    validateTexts(endText, intermediates, time, roots, flags, code);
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
        std::string text = base64OfBuffer(der);
        // The store's chain is built without checking its signatures when the verification below checks
        // them too; where it cannot vouch for them, the store's checked chain decides, and a chain that
        // turns out otherwise is validated again.
        SortedChain sorted = sortStoreChainLeavingSignatures(text);
        unsigned flags = 0;
        code = sorted.code;
        bool vouched = false;
        validateTexts(text.c_str(), sorted.intermediates.get(), time, sorted.roots.get(), &flags, code,
                      sorted.settled ? nullptr : &sorted.chain, &vouched);
        if (!sorted.settled && vouched) {
            keepCheckedTrustChain(text.c_str(), sorted.chain, sorted.trusted);
        } else if (!sorted.settled) {
            SortedChain checked = sortStoreChain(text);
            if (!sameStoreChain(checked, sorted)) {
                flags = 0;
                code = checked.code;
                validateTexts(text.c_str(), checked.intermediates.get(), time, checked.roots.get(), &flags, code);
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
    std::string text = base64OfBuffer(der);
    int code = 0;
    // The store's trust decides here as in a validation: an untrusted top is handed out as an intermediate.
    SortedChain sorted = sortStoreChain(text);
    if (sorted.storeCode != 0) return sorted.storeCode;
    X509Holder cert = parseCertificateText(text.c_str(), code);
    if (code != 0) return code;
    code = sorted.code;
    if (code != 0) return code;
    char** middle = sorted.intermediates.get();
    char** tops = sorted.roots.get();
    X509StackHolder trustedStack = buildCertificateStack(tops, &code);
    if (code != 0) return code;
    X509StackHolder untrustedStack = buildCertificateStack(middle, &code);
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
    for (char** p = tops; p && *p; ++p)
        if (text != *p) newRoots.emplace_back(*p);   // a self-issued certificate trusted as itself is no root of its own
    for (char** p = middle; p && *p; ++p) newIntermediates.emplace_back(*p);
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
