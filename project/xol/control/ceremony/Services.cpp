// The default operations: the certificate-store module for listing and signing, the certificate services
// for validation, chains and digests. Inside a ceremony's cache scope a certificate's key is opened once for
// the whole ceremony; validations and chains are kept in front of the services, whichever are in place.
#include "project/xol/control/ceremony/Services.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/lib/util/Base64.h"
#include "platform/base/Module.h"
#include "project/xol/control/ceremony/CeremonyCache.h"
#include "project/xol/control/ceremony/FlowSupport.h"
#include "project/xol/control/certstore/NatModLib.h"
#include "project/xol/control/nativebridgecrypto/CertDetails.h"
#include "project/xol/control/nativebridgecrypto/ChainValidation.h"
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"
#include "project/xol/control/settings/CoreLog.h"
#include "project/xol/control/settings/ResultCodes.h"

namespace Korvath::SigCtrl {
namespace {

// One pointer per thread, null outside a scope. The cache belongs to whoever opened the scope, and
// work moved to another thread does not see it.
thread_local CeremonyCache* currentCache = nullptr;

// The length is passed explicitly because DER contains zero bytes, which would otherwise cut the
// key short.
std::string keyOf(const ByteBuffer& der) {
    return std::string(reinterpret_cast<const char*>(der.data()), static_cast<size_t>(der.size()));
}

// Every list request reads the store afresh (a certificate may have come since); in a ceremony the listing is
// kept, and the chosen certificate's key is opened from the latest one without listing the store again.
int listCertificates(std::vector<std::string>& certs) {
    certs.clear();
    auto ids = NatModLib::SigningIds::list();
    if (!ids) return -1;
    certs = ids->texts();
    // The texts are copied out before the listing is moved away. A failed listing returns earlier
    // and leaves the ceremony's previous one in place.
    if (CeremonyCache* cache = currentCache) cache->ids = std::move(ids);
    return 0;
}

// The stored key of a certificate: the ceremony's, opened at its first use, or one for this call alone.
NatModLib::SigningKey* signingKey(const ByteBuffer& der, std::unique_ptr<NatModLib::SigningKey>& once,
                                  int& result) {
    // The returned pointer is owned by the cache or by `once`, so the caller must keep `once`
    // alive while it uses the key. A key found in the cache leaves `result` untouched.
    CeremonyCache* cache = currentCache;
    if (cache)
        if (auto it = cache->keys.find(keyOf(der)); it != cache->keys.end()) return it->second.get();
    std::unique_ptr<NatModLib::SigningIds> listing;
    const NatModLib::SigningIds* ids = cache ? cache->ids.get() : nullptr;
    if (!ids) {
        listing = NatModLib::SigningIds::list();
        ids = listing.get();
    }
    // Stands as the failure code when there is no listing to open from.
    result = -1;
    auto key = ids ? ids->open(der.data(), static_cast<size_t>(der.size()), &result) : nullptr;
    // Failures are not kept, so the next call tries to open the key again.
    if (!key) return nullptr;
    // Taken before the move, which empties `key`.
    NatModLib::SigningKey* raw = key.get();
    if (cache)
        cache->keys.emplace(keyOf(der), std::move(key));
    else
        once = std::move(key);
    return raw;
}

// An empty signature is the sign of failure, whether the key did not open or the signing failed;
// `result` then selects the code. A leftover -1, as when the store cannot be listed, becomes
// kResultUnknownError.
int signDigest(const ByteBuffer& der, const ByteBuffer& digest, ByteBuffer& signature) {
    int result = -1;
    std::unique_ptr<NatModLib::SigningKey> once;
    NatModLib::SigningKey* key = signingKey(der, once, result);
    std::vector<unsigned char> s;
    if (key) s = key->signDigest(digest.data(), static_cast<size_t>(digest.size()), &result);
    if (s.empty()) {
        coreLogLine(1, "Error signing the hash.\n");
        if (result == NatModLib::kSignCancelled) return kResultSigningCancelled;
        if (result == NatModLib::kSignKeyNotFound) return kResultSigningKeyNotFound;
        return kResultUnknownError;
    }
    signature = ByteBuffer(s.data(), static_cast<int>(s.size()));
    return 0;
}

// Hashes first, then signs the digest as signDigest does, but reports differently: a key that does
// not open gives the store module's code unmapped, and a failed signing gives -1.
int signData(const ByteBuffer& der, const ByteBuffer& data, ByteBuffer& signature) {
    ByteBuffer digest;
    if (nbcHash(data, digest) != 0) return -1;
    std::unique_ptr<NatModLib::SigningKey> once;
    int result = -1;
    NatModLib::SigningKey* key = signingKey(der, once, result);
    if (!key) return result;
    const std::vector<unsigned char> s = key->signDigest(digest.data(), static_cast<size_t>(digest.size()));
    if (s.empty()) return -1;
    signature = ByteBuffer(s.data(), static_cast<int>(s.size()));
    return 0;
}

int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t monotonicMsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Kept answers are young enough on the monotonic clock (a clock put in by a test may still go back).
bool young(int64_t madeAtMs, int64_t nowMs) {
    // The limit is inclusive and the factor turns seconds into milliseconds. An answer made at
    // 5000 is refused at 4999 and accepted at 5000, whatever the limit.
    return nowMs >= madeAtMs && nowMs - madeAtMs <= kCeremonyCacheMaxAgeSeconds * 1000;
}

// The running executable's folder with its final separator; empty when it cannot be told.
std::string executableFolder() {
    // "/opt/app" becomes "/opt/app/". An empty folder is returned as it is, since adding the
    // separator would turn it into the root.
    const std::string folder = platform::executableDir();
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

CeremonyServices defaults() {
    CeremonyServices s;
    s.listCertificates = listCertificates;
    s.validateCertificate = nbcValidateCert;
    s.certificateChain = nbcGetCertificateChain;
    s.signData = signData;
    s.signDigest = signDigest;
    s.now = secondsNow;
    s.monotonicMs = monotonicMsNow;
    s.moduleFolder = executableFolder;
    return s;
}

}  // namespace

// Scopes nest: each remembers the cache it replaced and puts it back, so they must end in reverse
// order on the thread that opened them, and the cache must outlive its scope.
CeremonyCacheScope::CeremonyCacheScope(CeremonyCache& cache) : previous_(currentCache) { currentCache = &cache; }
CeremonyCacheScope::~CeremonyCacheScope() { currentCache = previous_; }
CeremonyCache* currentCeremonyCache() { return currentCache; }

// Built at the first call and shared by the whole process; assigning an entry through the
// reference changes it for every later caller.
CeremonyServices& ceremonyServices() {
    static CeremonyServices services = defaults();
    return services;
}

// Assigns into the same object, so references obtained earlier stay valid.
void resetCeremonyServices() { ceremonyServices() = defaults(); }

namespace {
int validate(const ByteBuffer& der, Meridane::Crypto::CertStatus& status, bool fresh) {
    CeremonyCache* cache = currentCache;
    if (!cache) return ceremonyServices().validateCertificate(der, status);
    // Read before the service is asked, so the time the validation takes counts towards the
    // answer's age.
    const int64_t now = ceremonyServices().monotonicMs();
    std::string key = keyOf(der);
    if (!fresh)
        if (auto it = cache->validations.find(key); it != cache->validations.end() && young(it->second.madeAtMs, now)) {
            status = it->second.status;
            return 0;
        }
    const int r = ceremonyServices().validateCertificate(der, status);
    // Zero means that the validation ran, so a status with findings is kept too. After a failure
    // the old entry is erased; otherwise a later cachedValidation could still answer with the
    // result this call was meant to replace.
    if (r == 0)
        cache->validations[std::move(key)] = CeremonyCache::Validation{status, now};
    else
        cache->validations.erase(key);
    return r;
}
}  // namespace

int cachedValidation(const ByteBuffer& der, Meridane::Crypto::CertStatus& status) {
    return validate(der, status, false);
}

int freshValidation(const ByteBuffer& der, Meridane::Crypto::CertStatus& status) {
    return validate(der, status, true);
}

// Results are appended to the caller's vectors, not put in place of their contents, so several
// chains can be collected in one set. With a cache, a failure leaves the vectors unchanged.
int cachedCertificateChain(const ByteBuffer& der, std::vector<String>& intermediates, std::vector<String>& roots,
                           std::vector<String>& crls, std::vector<String>& ocsps) {
    CeremonyCache* cache = currentCache;
    if (!cache) return ceremonyServices().certificateChain(der, intermediates, roots, crls, ocsps);
    const int64_t now = ceremonyServices().monotonicMs();
    std::string key = keyOf(der);
    auto it = cache->chains.find(key);
    if (it == cache->chains.end() || !young(it->second.madeAtMs, now)) {
        // Collected separately because the caller's vectors may already hold other certificates'
        // entries, which must not end up in this one's cached chain.
        CeremonyCache::Chain chain;
        const int r =
            ceremonyServices().certificateChain(der, chain.intermediates, chain.roots, chain.crls, chain.ocsps);
        if (r != 0) {
            cache->chains.erase(key);
            return r;
        }
        chain.madeAtMs = now;
        // Must overwrite: a plain insert would keep the entry that is too old, and the old chain
        // would be returned.
        it = cache->chains.insert_or_assign(std::move(key), std::move(chain)).first;
    }
    const CeremonyCache::Chain& c = it->second;
    intermediates.insert(intermediates.end(), c.intermediates.begin(), c.intermediates.end());
    roots.insert(roots.end(), c.roots.begin(), c.roots.end());
    crls.insert(crls.end(), c.crls.begin(), c.crls.end());
    ocsps.insert(ocsps.end(), c.ocsps.begin(), c.ocsps.end());
    return 0;
}

// Needs no age check, unlike validations and chains, because the details are read from the
// certificate's own text. This map is keyed by the text as given, the others by DER bytes.
int cachedCertDetails(const std::string& text, CertDetails& details) {
    const ByteBuffer bytes(text.data(), static_cast<int>(text.size()));
    CeremonyCache* cache = currentCache;
    if (!cache) return nbcGetCertDetails(bytes, details);
    if (auto it = cache->details.find(text); it != cache->details.end()) {
        details = it->second;
        return 0;
    }
    const int r = nbcGetCertDetails(bytes, details);
    // A text that could not be read is not kept and is parsed again next time.
    if (r == 0) cache->details.emplace(text, details);
    return r;
}

// The default listing operation stores its result in the cache, so a second call in the same
// ceremony is answered from there. A replacement that does not store one is asked each time.
int keptOrNewListing(std::vector<std::string>& certs) {
    if (CeremonyCache* cache = currentCache; cache && cache->ids) {
        certs = cache->ids->texts();
        return 0;
    }
    return ceremonyServices().listCertificates(certs);
}

}  // namespace Korvath::SigCtrl
