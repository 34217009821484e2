// Revocation of one chain element by CRL: a CRL from the stores, or one fetched from the certificate's
// http distribution points and then kept in the cache store. A CRL counts only when its issuer signed
// it, it is a base CRL, its scope covers the certificate, it is current at the chain's time and it
// carries no critical extension that is not understood.
#include <utility>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/crypt/ChainInternal.h"
#include "platform/crypt/CrlFetch.h"
#include "platform/crypt/CrlInternal.h"
#include "platform/crypt/CrlScope.h"
#include "platform/crypt/FetchBudget.h"

namespace platform::crypt {

namespace {

bool usable(PCCERT_CONTEXT cert, PCCRL_CONTEXT crl, int64_t ticks) {
    const FILETIME at = platform::ticksToFileTime(ticks);
    return !detail::crlData(crl).unknownCritical && crlAppliesTo(cert, crl) &&
           CertVerifyCRLTimeValidity(&at, crl->info) == 0;
}

// Every usable CRL of the stores, newest first: the newest list the stores know judges the certificate,
// whichever store holds it.
void fromStores(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, int64_t ticks, const RevocationSources& s,
                CrlSearch& search) {
    std::vector<PCCRL_CONTEXT> found;
    for (HCERTSTORE store : s.stores) {
        PCCRL_CONTEXT crl = nullptr;
        while ((crl = CertFindCRLInStore(store, kDefaultEncoding,
                                         CRL_FIND_ISSUED_BY_SIGNATURE_FLAG | CRL_FIND_ISSUED_BY_BASE_FLAG,
                                         CRL_FIND_ISSUED_BY, issuer, crl)) != nullptr) {
            if (usable(cert, crl, ticks)) found.push_back(CertDuplicateCRLContext(crl));
        }
    }
    takeNewestFirst(std::move(found), search);
}

// A downloaded CRL is checked as the stores' CRLs are before it is used or kept. It is kept only when
// the cache has no newer copy: a CRL fetched for a past time must not hide later revocations.
void fetched(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, int64_t ticks, const RevocationSources& s, bool& tried,
             CrlSearch& search) {
    // The first few URLs only, each within what is left of the validation's deadline.
    std::vector<std::string> urls = httpCrlUrls(cert);
    capUris(urls);
    for (const auto& url : urls) {
        if (search.done()) return;
        tried = true;
        const int64_t left = fetchTimeLeftMs(s.timeoutMs);
        if (left == 0) return;
        auto body = fetchCrlOverHttp(url, left < 0 ? s.timeoutMs : static_cast<DWORD>(left));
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
        if (s.cache && CertAddCRLContextToStore(s.cache, crl, CERT_STORE_ADD_NEWER, &kept)) {
            CertFreeCRLContext(crl);
            crl = kept;
        }
        search.take(crl);   // not kept (a newer one is there): still good for this chain
    }
}

}  // namespace

RevocationOutcome checkRevocation(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer, int64_t ticks,
                                  const RevocationSources& sources) {
    const DWORD saved = platform::GetLastError();
    bool tried = false;
    CrlSearch search(cert);
    if (issuer) {
        fromStores(cert, issuer, ticks, sources, search);
        if (!search.done() && !sources.cacheOnly) fetched(cert, issuer, ticks, sources, tried, search);
    }
    RevocationOutcome out;
    if (search.done()) {
        out.crl = search.release(&out.entry);
        if (out.entry) {
            out.errorBits = CERT_TRUST_IS_REVOKED;
            out.result = CRYPT_E_REVOKED;
        }
    } else {
        out.errorBits = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | (tried ? CERT_TRUST_IS_OFFLINE_REVOCATION : 0);
        out.result = tried ? CRYPT_E_REVOCATION_OFFLINE : CRYPT_E_NO_REVOCATION_CHECK;
    }
    platform::SetLastError(saved);
    return out;
}

}  // namespace platform::crypt
