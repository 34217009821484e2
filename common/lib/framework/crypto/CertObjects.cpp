/*
 * Renders key-usage flags and policy identifiers as display text and tests them against what a
 * caller requires, finds a certificate's extension by kind, and folds the separate findings of a
 * validation into one result.
 */
#include "common/lib/framework/crypto/CertObjects.h"

#include <typeinfo>

#include "common/lib/framework/crypto/CryptoExceptions.h"

namespace Korvath::Crypto {

String KeyUsageExtension::getValue() const {
    static const char16_t* const kTexts[] = {
        u"Digital Signature", u"Non-Repudiation", u"Key Encipherment", u"Data Encipherment", u"Key Agreement",
        u"Certificate Signature", u"Offline CRL Signature", u"CRL Signature", u"Encipherment Only"};
    String out;
    for (int bit = 0; bit < 9; ++bit) {
        if (!(flags_ & (1 << bit))) continue;
        // The separator depends on text already written, not on the bit number: flags 0x5 give
        // "Digital Signature, Key Encipherment".
        if (!out.is_empty()) out.append(u", ", 2);
        out.append(String(kTexts[bit]));
    }
    return out.is_empty() ? String(u"<empty>") : out;
}

bool KeyUsageExtension::matches(int32_t required) const {
    // Bits above the nine are dropped, so requiring none of the nine always matches; requiring
    // 0x21 of flags 0x20 fails.
    const int32_t wanted = required & 0x1FF;
    return (flags_ & wanted) == wanted;
}

String CertPoliciesExtension::getValue() const {
    String out(u"Policy Identifier");
    if (policies_.size() > 1) out.append(u's');
    out.append(u": ", 2);
    out.append(joined_);
    return out;
}

void CertPoliciesExtension::addPolicy(const String& oid) {
    // Must run before the push_back below, so that the first identifier gets no separator; a
    // repeated identifier is listed twice.
    if (!policies_.empty()) joined_.append(u", ", 2);
    joined_.append(oid);
    policies_.push_back(oid);
}

bool CertPoliciesExtension::containsPolicy(const String& oid) const {
    for (const String& p : policies_)
        if (p == oid) return true;
    return false;
}

SmartPtr<ICertExtension> CertInfo::getCertExtension(int32_t kind) const {
    for (const auto& ext : extensions) {
        ICertExtension* e = ext.get();
        // typeid compares the exact dynamic type, so an instance of a class derived from one of
        // these four is not found.
        const bool hit = (kind == kKeyUsage && typeid(*e) == typeid(KeyUsageExtension)) ||
                         (kind == kCrlDistPoint && typeid(*e) == typeid(CRLDistPointExtension)) ||
                         (kind == kAuthInfoAccess && typeid(*e) == typeid(AuthInfoAccessExtension)) ||
                         (kind == kCertPolicies && typeid(*e) == typeid(CertPoliciesExtension));
        if (kind < kKeyUsage || kind > kCertPolicies) break;
        if (hit) return ext;
    }
    // Repeated after the loop so that a bad kind also throws when the certificate has no
    // extensions.
    if (kind < kKeyUsage || kind > kCertPolicies)
        throw InvalidArgumentException(u"name", u"Crypto", u"CertInfo::getCertExtension", KORVATH_CRYPTO_WHERE);
    return SmartPtr<ICertExtension>();
}

void CertValidationStatus::setAllUnknown() {
    signatureInvalid = expired = notYetValid = untrusted = revoked = selfSigned = 2;
    fipsAlgorithmRejected = pathIncomplete = policyInvalid = 2;
    validationCode = 0;
    revocationMode = 2;
}

int CertValidationStatus::getOverallStatus(int mask) const {
    auto clear = [mask](int bit) { return (mask & bit) == 0; };
    // A definite finding outranks an unknown one, so all the 1s are tested first. Each value has
    // its own mask bit: with expired 1 and revoked 2, mask 0 gives 1, mask 0x4 gives 2 and mask
    // 0x204 gives 0.
    if ((signatureInvalid == 1 && clear(0x1)) || (expired == 1 && clear(0x4)) || (notYetValid == 1 && clear(0x10)) ||
        (untrusted == 1 && clear(0x40)) || (revoked == 1 && clear(0x100)) || (pathIncomplete == 1 && clear(0x400)) ||
        (policyInvalid == 1 && clear(0x1000)) || (selfSigned == 1 && clear(0x10000)) ||
        (selfSigned == 1 && clear(0x20000)) || (fipsAlgorithmRejected == 1 && clear(0x20000)) ||
        (fipsIssuerRejected == 1 && clear(0x40000)))
        return 1;
    if ((signatureInvalid == 2 && clear(0x2)) || (expired == 2 && clear(0x8)) || (notYetValid == 2 && clear(0x20)) ||
        (untrusted == 2 && clear(0x80)) || (revoked == 2 && clear(0x200)) || (pathIncomplete == 2 && clear(0x800)) ||
        (policyInvalid == 2 && clear(0x2000)) || (fipsAlgorithmRejected == 2 && clear(0x80000)))
        return 2;
    return 0;
}

}  // namespace Korvath::Crypto
