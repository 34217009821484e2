/*
 * Keeps accepted OCSP responses in a map and decides whether one is still current for a signing
 * time. lookupOcspStatus asks the shared cache through find, which applies is_ocsp_up_to_date, and
 * then adjusts a revocation by its date. Entries arrive through add, which turns the OpenSSL times
 * into seconds, with -1 standing for a time that is absent.
 */
#include "project/xol/control/nativebridgecrypto/OcspCache.h"

#include "project/xol/control/nativebridgecrypto/Asn1Time.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"

namespace Nbc {

// With no notAfter the limit is notBefore + 300, itself included: for notBefore 1000, a signing
// time of 1300 passes and 1301 fails.
bool is_ocsp_up_to_date(int64_t notBefore, int64_t notAfter, int64_t signingTime) {
    NBC_LOG(kLogTrace, "is_ocsp_up_to_date -->\n");
    if (signingTime == -1) signingTime = nowSeconds();
    NBC_LOG(kLogTrace, "is_ocsp_up_to_date: signing_time = %lld; not_before = %lld); not_after = %lld.\n",
            static_cast<long long>(signingTime), static_cast<long long>(notBefore), static_cast<long long>(notAfter));
    if (notAfter == -1) {
        if (signingTime > notBefore + DEFAULT_EXPIRATION) {
            NBC_LOG(kLogTrace,
                    "is_ocsp_up_to_date <--  (not_after == -1 && signing_time > not_before + DEFAULT_EXPIRATION) = "
                    "true; return false.\n");
            return false;
        }
    } else if (signingTime > notAfter) {
        NBC_LOG(kLogTrace, "is_ocsp_up_to_date <--  (not_after != -1 && signing_time > not_after) = true; return false.\n");
        return false;
    }
    NBC_LOG(kLogTrace, "is_ocsp_up_to_date <--  return true.\n");
    return true;
}

std::optional<OcspCacheEntry> OcspCache::find(const OcspCertIdHolder& id, int64_t signingTime) {
    if (!id) return std::nullopt;
    auto it = entries_.find(id.der());
    if (it == entries_.end()) return std::nullopt;
    if (is_ocsp_up_to_date(it->second.thisUpdate, it->second.nextUpdate, signingTime)) return it->second;
    // Only an entry that is stale now is erased. One that fails for a given signing time stays,
    // because it may still cover an earlier one.
    if (signingTime == -1) entries_.erase(it);
    return std::nullopt;
}

void OcspCache::add(const OcspCertIdHolder& id, const OCSP_RESPONSE* response, int32_t status,
                    const ASN1_TIME* nextUpdate, const ASN1_TIME* thisUpdate, const ASN1_TIME* revocationTime) {
    if (!id || !response) return;
    OcspCacheEntry entry;
    entry.status = status;
    unsigned char* der = nullptr;
    // With a null `der`, OpenSSL allocates the buffer itself, so it must be released with
    // OPENSSL_free.
    int n = i2d_OCSP_RESPONSE(response, &der);
    if (n > 0) entry.response.assign(der, der + n);
    OPENSSL_free(der);
    entry.thisUpdate = asn1TimeToTime(thisUpdate);
    entry.nextUpdate = nextUpdate ? asn1TimeToTime(nextUpdate) : -1;
    entry.revocationTime = revocationTime ? asn1TimeToTime(revocationTime) : -1;
    add(id.der(), std::move(entry));
}

void OcspCache::add(const Bytes& idDer, OcspCacheEntry entry) {
    if (idDer.empty()) return;
    entries_[idDer] = std::move(entry);
}

OcspCache& ocspCache() {
    static OcspCache cache;
    return cache;
}

int lookupOcspStatus(const OcspCertIdHolder& id, int64_t signingTime, OcspResponseHolder* out) {
    if (out) out->reset();
    auto entry = ocspCache().find(id, signingTime);
    if (!entry) return kOcspNoEntry;
    int status = entry->status;
    // The revocation test below is strict: revoked at 2000 counts as good for a signing at 1999
    // and as revoked for one at 2000.
    int64_t at = signingTime == -1 ? nowSeconds() : signingTime;
    // A certificate revoked after the signing time was still good then; an unreadable date stays revoked.
    if (status == kOcspRevoked && entry->revocationTime != -1 && entry->revocationTime > at) status = kOcspGood;
    if (status != kOcspNoEntry && out) {
        // The decoder moves the pointer it is given, so it works on a local copy.
        const unsigned char* p = entry->response.data();
        out->reset(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(entry->response.size())));
    }
    return status;
}

}  // namespace Nbc
