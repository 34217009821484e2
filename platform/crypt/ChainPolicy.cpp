// Chain policies: basic constraints along the chain, and the chain's trust errors as one code.
#include <openssl/err.h>

#include "platform/crypt/CertInternal.h"
#include "platform/crypt/ChainInternal.h"
#include "platform/crypt/Hooks.h"

namespace platform::crypt {
using detail::fail;

namespace {

struct BasicConstraints {
    bool present = false;
    bool ca = false;
    long pathLen = -1;   // -1: no limit
};

// Neither a missing extension nor an unreadable one sets ca; only present tells them apart.
// OpenSSL sets crit to -2 when the extension occurs twice, so a duplicate counts as present, with
// ca false.
BasicConstraints basicConstraintsOf(PCCERT_CONTEXT cert) {
    BasicConstraints out;
    int crit = 0;
    auto* bc = static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(detail::data(cert).x509.get(), NID_basic_constraints, &crit, nullptr));
    // A failed decode leaves entries in the thread's OpenSSL error queue, where later code could
    // take them for its own.
    ERR_clear_error();
    if (!bc) {
        // -1: absent; anything else: present but unreadable, which no CA may rely on
        out.present = crit != -1;
        return out;
    }
    out.present = true;
    out.ca = bc->ca != 0;
    if (bc->pathlen) out.pathLen = ASN1_INTEGER_get(bc->pathlen);
    BASIC_CONSTRAINTS_free(bc);
    return out;
}

void failAt(CERT_CHAIN_POLICY_STATUS* status, DWORD error, LONG chainIndex, LONG elementIndex) {
    status->dwError = error;
    status->lChainIndex = chainIndex;
    status->lElementIndex = elementIndex;
}

void basicConstraintsPolicy(PCCERT_CHAIN_CONTEXT chain, DWORD flags, CERT_CHAIN_POLICY_STATUS* status) {
    // Only a single flag restricts the end certificate. With both set, or neither, kinds equals
    // neither constant below and element 0 passes either way.
    const DWORD kinds = flags & (BASIC_CONSTRAINTS_CERT_CHAIN_POLICY_CA_FLAG | BASIC_CONSTRAINTS_CERT_CHAIN_POLICY_END_ENTITY_FLAG);
    for (size_t c = 0; c < chain->chains.size(); ++c) {
        const auto& elements = chain->chains[c].elements;
        for (size_t i = 0; i < elements.size(); ++i) {
            const BasicConstraints bc = basicConstraintsOf(elements[i].pCertContext);
            if (!bc.present) continue;
            // Index 0 is the end certificate and issuers follow. With a pathLen of 0, a CA passes
            // at index 1 (1 - 1 = 0) but fails at index 2 (2 - 1 = 1).
            bool ok = true;
            if (i > 0) ok = bc.ca;
            else if (kinds == BASIC_CONSTRAINTS_CERT_CHAIN_POLICY_CA_FLAG) ok = bc.ca;
            else if (kinds == BASIC_CONSTRAINTS_CERT_CHAIN_POLICY_END_ENTITY_FLAG) ok = !bc.ca;
            // Below element i lie i - 1 CA certificates besides the end certificate.
            if (ok && i > 0 && bc.pathLen >= 0 && static_cast<long>(i) - 1 > bc.pathLen) ok = false;
            if (!ok) {
                failAt(status, TRUST_E_BASIC_CONSTRAINTS, static_cast<LONG>(c), static_cast<LONG>(i));
                return;
            }
        }
    }
}

// The first error of the chain, in the order of their weight.
void basePolicy(PCCERT_CHAIN_CONTEXT chain, CERT_CHAIN_POLICY_STATUS* status) {
    struct Rule { DWORD bits; DWORD error; };
    // The table order decides which error is reported: a chain that is both expired and revoked
    // gives CRYPT_E_REVOKED.
    static const Rule rules[] = {
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, static_cast<DWORD>(0x80096004)},   // TRUST_E_CERT_SIGNATURE
        {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
        {CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_UNTRUSTEDROOT},
        {CERT_TRUST_IS_NOT_TIME_VALID, static_cast<DWORD>(0x800B0101)},        // CERT_E_EXPIRED
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, static_cast<DWORD>(0x800B0110)},   // CERT_E_WRONG_USAGE
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS},
        {CERT_TRUST_INVALID_EXTENSION, CERT_E_CRITICAL},
    };
    for (const Rule& r : rules) {
        // The context's combined status acts as a filter, so the chains are searched only for a
        // rule whose bits are set there.
        if (!(chain->TrustStatus.dwErrorStatus & r.bits)) continue;
        for (size_t c = 0; c < chain->chains.size(); ++c) {
            const auto& elements = chain->chains[c].elements;
            // Elements come before the chain's own status, so that the caller gets the index of
            // the certificate at fault whenever one carries the bit.
            for (size_t i = 0; i < elements.size(); ++i)
                if (elements[i].TrustStatus.dwErrorStatus & r.bits) {
                    failAt(status, r.error, static_cast<LONG>(c), static_cast<LONG>(i));
                    return;
                }
            // The error is recorded on the chain as a whole and no element can be named, hence the
            // index -1.
            if (chain->chains[c].TrustStatus.dwErrorStatus & r.bits) {
                failAt(status, r.error, static_cast<LONG>(c), -1);
                return;
            }
        }
    }
}

}  // namespace

// TRUE means only that the policy was evaluated. The verdict is in status->dwError, so a caller
// must look at both.
BOOL CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_ID policy, PCCERT_CHAIN_CONTEXT chain,
                                      const CERT_CHAIN_POLICY_PARA* para, CERT_CHAIN_POLICY_STATUS* status) {
    if (detail::takeFault("CertVerifyCertificateChainPolicy")) return FALSE_;
    if (!chain || !status) return fail(E_INVALIDARG);
    // The policies write to status only when they find an error, so these values are also the
    // result of a chain that passes. An unknown policy returns with them set too, which is why the
    // return value has to be tested first.
    status->dwError = 0;
    status->lChainIndex = -1;
    status->lElementIndex = -1;
    switch (policy) {
    case CERT_CHAIN_POLICY_BASIC_CONSTRAINTS: basicConstraintsPolicy(chain, para ? para->dwFlags : 0, status); break;
    case CERT_CHAIN_POLICY_BASE: basePolicy(chain, status); break;
    default: return fail(CRYPT_E_NOT_FOUND);
    }
    return TRUE_;
}

}  // namespace platform::crypt
