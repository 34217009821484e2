// Revocation of one chain element by CRL: a CRL from the stores, or one fetched from the certificate's
// http distribution points and then kept in the cache store. A CRL counts only when its issuer signed
// it, it is a base CRL, its scope covers the certificate and it is current at the chain's time.
#include "platform/base/LastError.h"
#include "platform/crypt/ChainInternal.h"
#include "platform/crypt/CrlFetch.h"
#include "platform/crypt/CrlInternal.h"

namespace platform::crypt {

namespace {

bool usable(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl, int64_t ticks) {
    const FILETIME at = platform::ticksToFileTime(ticks);
    return CertIsValidCRLForCertificate(cert, crl, 0, nullptr) && CertVerifyCRLTimeValidity(&at, crl->info) == 0;
}

PCCRL_CONTEXT fromStores(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, int64_t ticks, const RevocationSources& s) {
    for (HCERTSTORE store : s.stores) {
        PCCRL_CONTEXT crl = nullptr;
        while ((crl = CertFindCRLInStore(store, kDefaultEncoding,
                                         CRL_FIND_ISSUED_BY_SIGNATURE_FLAG | CRL_FIND_ISSUED_BY_BASE_FLAG,
                                         CRL_FIND_ISSUED_BY, issuer, crl)) != nullptr) {
            if (usable(cert, crl, ticks)) return crl;
        }
    }
    return nullptr;
}

// A downloaded CRL is checked as the stores' CRLs are before it is used or kept.
PCCRL_CONTEXT fetched(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, int64_t ticks, const RevocationSources& s,
                      bool& tried) {
    for (const auto& url : httpCrlUrls(cert)) {
        tried = true;
        auto body = fetchCrlOverHttp(url, s.timeoutMs);
        if (!body) continue;
        auto data = detail::parseCrlAnyForm(*body);
        if (!data || data->delta || data->info.issuer != issuer->info->subject || !detail::crlSignedBy(*data, issuer))
            continue;
        PCCRL_CONTEXT crl = detail::makeCrlContext(data, nullptr);
        if (!usable(cert, crl, ticks)) {
            CertFreeCRLContext(crl);
            continue;
        }
        PCCRL_CONTEXT kept = nullptr;
        if (s.cache && CertAddCRLContextToStore(s.cache, crl, CERT_STORE_ADD_REPLACE_EXISTING, &kept)) {
            CertFreeCRLContext(crl);
            return kept;
        }
        return crl;   // not kept, still good for this chain
    }
    return nullptr;
}

}  // namespace

RevocationOutcome checkRevocation(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, int64_t ticks,
                                  const RevocationSources& sources) {
    RevocationOutcome out;
    const DWORD saved = platform::GetLastError();
    bool tried = false;
    PCCRL_CONTEXT crl = nullptr;
    if (issuer) {
        crl = fromStores(cert, issuer, ticks, sources);
        if (!crl && !sources.cacheOnly) crl = fetched(cert, issuer, ticks, sources, tried);
    }
    const CRL_ENTRY* entry = nullptr;
    if (crl && !CertFindCertificateInCRL(cert, crl, 0, nullptr, &entry)) {
        CertFreeCRLContext(crl);
        crl = nullptr;
    }
    if (!crl) {
        out.errorBits = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | (tried ? CERT_TRUST_IS_OFFLINE_REVOCATION : 0);
        out.result = tried ? CRYPT_E_REVOCATION_OFFLINE : CRYPT_E_NO_REVOCATION_CHECK;
    } else if (entry) {
        out.errorBits = CERT_TRUST_IS_REVOKED;
        out.result = CRYPT_E_REVOKED;
    }
    out.crl = crl;
    out.entry = entry;
    platform::SetLastError(saved);
    return out;
}

}  // namespace platform::crypt
