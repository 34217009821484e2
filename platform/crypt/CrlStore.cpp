// CRLs in stores. A store keeps its CRLs encoded; a system store keeps them in "crls.bin" beside its
// certificates and reads that file again before each lookup, so that CRLs another process cached are seen.
#include <algorithm>

#include "platform/base/Paths.h"
#include "platform/crypt/CertInternal.h"
#include "platform/crypt/CrlInternal.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/StoreFile.h"

namespace platform::crypt {
using detail::fail;

namespace {

std::string crlFile(const std::string& folder) { return folder + "/crls.bin"; }

std::optional<std::vector<Bytes>> readCrlFile(const std::string& folder) {
    auto bytes = platform::readFile(crlFile(folder));
    if (!bytes) return std::vector<Bytes>{};   // none cached yet
    auto records = decodeStoreFile(*bytes);
    if (!records) return std::nullopt;
    std::vector<Bytes> out;
    for (auto& r : *records) out.push_back(std::move(r.der));
    return out;
}

bool writeCrlFile(const std::string& folder, const std::vector<Bytes>& crls) {
    std::vector<StoredCert> records;
    for (const auto& c : crls) records.push_back({c, {}});
    return platform::makeDirectories(folder, 0700) &&
           platform::writeFileAtomic(crlFile(folder), encodeStoreFile(records), 0600);
}

// Brings a system store's CRLs up to date with its file.
void refresh(HCERTSTORE store) {
    if (store->folder.empty()) return;
    StoreFileLock lock(store->folder);
    if (!lock.locked()) return;
    auto crls = readCrlFile(store->folder);
    if (!crls) return;   // a damaged file is rewritten by the next add
    std::lock_guard g(store->mutex);
    store->crls = std::move(*crls);
}

// Applies `change` to the store's CRL list, under the file lock for a system store.
template <class Change>
bool update(HCERTSTORE store, Change change) {
    if (store->folder.empty()) {
        std::lock_guard g(store->mutex);
        return change(store->crls);
    }
    StoreFileLock lock(store->folder);
    if (!lock.locked()) return fail(CRYPT_E_FILE_ERROR);
    auto crls = readCrlFile(store->folder);
    if (!crls) crls.emplace();
    if (!change(*crls)) return false;
    if (!writeCrlFile(store->folder, *crls)) return fail(CRYPT_E_FILE_ERROR);
    std::lock_guard g(store->mutex);
    store->crls = std::move(*crls);
    return true;
}

bool isBase(const CrlData& d) { return !d.delta; }

// The authority key identifier of the CRL, when it has one, names the issuer's key.
bool akiMatches(const CrlData& crl, PCCERT_CONTEXT issuer) {
    auto* aki = static_cast<AUTHORITY_KEYID*>(X509_CRL_get_ext_d2i(crl.crl.get(), NID_authority_key_identifier, nullptr, nullptr));
    if (!aki) return true;
    bool match = true;
    if (aki->keyid) {
        const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(detail::data(issuer).x509.get());
        match = ski && ASN1_OCTET_STRING_cmp(ski, aki->keyid) == 0;
    }
    AUTHORITY_KEYID_free(aki);
    return match;
}

bool matches(DWORD findType, DWORD flags, const CrlData& d, const void* para) {
    switch (findType) {
    case CRL_FIND_ANY: return true;
    case CRL_FIND_EXISTING: return para && detail::sameCrl(detail::crlData(static_cast<PCCRL_CONTEXT>(para)), d);
    case CRL_FIND_ISSUED_BY: {
        const bool wantBase = flags & CRL_FIND_ISSUED_BY_BASE_FLAG, wantDelta = flags & CRL_FIND_ISSUED_BY_DELTA_FLAG;
        if (wantBase != wantDelta && (wantBase ? !isBase(d) : isBase(d))) return false;
        auto issuer = static_cast<PCCERT_CONTEXT>(para);
        if (!issuer) return true;   // every CRL
        if (d.info.issuer != issuer->info->subject) return false;
        if ((flags & CRL_FIND_ISSUED_BY_AKI_FLAG) && !akiMatches(d, issuer)) return false;
        if ((flags & CRL_FIND_ISSUED_BY_SIGNATURE_FLAG) && !detail::crlSignedBy(d, issuer)) return false;
        return true;
    }
    default: return false;
    }
}

}  // namespace

BOOL CertAddCRLContextToStore(HCERTSTORE store, PCCRL_CONTEXT crl, DWORD disposition, PCCRL_CONTEXT* storeContext) {
    if (storeContext) *storeContext = nullptr;
    if (detail::takeFault("CertAddCRLContextToStore")) return FALSE_;
    if (!store || !crl || disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES)
        return fail(E_INVALIDARG);
    if (store->readOnly) return fail(static_cast<DWORD>(platform::hresultFromWin32(ERROR_ACCESS_DENIED)));
    auto added = static_cast<const CrlObject*>(crl)->data;
    std::shared_ptr<const CrlData> result = added;
    const bool ok = update(store, [&](std::vector<Bytes>& crls) {
        auto it = std::find_if(crls.begin(), crls.end(), [&](const Bytes& der) {
            auto d = detail::parseCrl(der.data(), der.size());
            return d && detail::sameCrl(*d, *added);
        });
        const bool exists = it != crls.end();
        switch (disposition) {
        case CERT_STORE_ADD_NEW:
            if (exists) return static_cast<bool>(fail(CRYPT_E_EXISTS));
            break;
        case CERT_STORE_ADD_USE_EXISTING:
            if (exists) {
                result = detail::parseCrl(it->data(), it->size());
                return true;
            }
            break;
        case CERT_STORE_ADD_NEWER:
        case CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES:
            if (exists) {
                auto there = detail::parseCrl(it->data(), it->size());
                if (platform::fileTimeToTicks(there->info.thisUpdate) >= platform::fileTimeToTicks(added->info.thisUpdate))
                    return static_cast<bool>(fail(CRYPT_E_EXISTS));
            }
            break;
        default: break;
        }
        if (exists && disposition != CERT_STORE_ADD_ALWAYS) *it = added->der;
        else crls.push_back(added->der);
        return true;
    });
    if (!ok) return FALSE_;
    if (storeContext) *storeContext = detail::makeCrlContext(result, store);
    return TRUE_;
}

BOOL CertAddEncodedCRLToStore(HCERTSTORE store, DWORD encoding, const BYTE* der, DWORD size, DWORD disposition,
                              PCCRL_CONTEXT* storeContext) {
    if (storeContext) *storeContext = nullptr;
    PCCRL_CONTEXT crl = CertCreateCRLContext(encoding, der, size);
    if (!crl) return FALSE_;
    const BOOL r = CertAddCRLContextToStore(store, crl, disposition, storeContext);
    CertFreeCRLContext(crl);
    return r;
}

PCCRL_CONTEXT CertFindCRLInStore(HCERTSTORE store, DWORD, DWORD findFlags, DWORD findType, const void* para,
                                 PCCRL_CONTEXT previous) {
    if (detail::takeFault("CertFindCRLInStore")) { CertFreeCRLContext(previous); return nullptr; }
    if (!store || findType > CRL_FIND_EXISTING) {
        CertFreeCRLContext(previous);
        fail(E_INVALIDARG);
        return nullptr;
    }
    if (!previous) refresh(store);
    std::vector<Bytes> crls;
    {
        std::lock_guard g(store->mutex);
        crls = store->crls;
    }
    size_t start = 0;
    if (previous) {
        const Bytes& prevDer = detail::crlData(previous).der;
        auto it = std::find(crls.begin(), crls.end(), prevDer);
        start = it == crls.end() ? crls.size() : static_cast<size_t>(it - crls.begin()) + 1;
    }
    CertFreeCRLContext(previous);
    for (size_t i = start; i < crls.size(); ++i) {
        auto d = detail::parseCrl(crls[i].data(), crls[i].size());
        if (d && matches(findType, findFlags, *d, para)) return detail::makeCrlContext(std::move(d), store);
    }
    fail(CRYPT_E_NOT_FOUND);
    return nullptr;
}

PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE store, PCCRL_CONTEXT previous) {
    return CertFindCRLInStore(store, kDefaultEncoding, 0, CRL_FIND_ANY, nullptr, previous);
}

BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT crl) {
    if (!crl) return fail(E_INVALIDARG);
    HCERTSTORE store = crl->store;
    BOOL r = TRUE_;
    if (store) {
        if (store->readOnly) r = fail(static_cast<DWORD>(platform::hresultFromWin32(ERROR_ACCESS_DENIED)));
        else {
            const Bytes der = detail::crlData(crl).der;
            r = update(store, [&](std::vector<Bytes>& crls) {
                    crls.erase(std::remove(crls.begin(), crls.end(), der), crls.end());
                    return true;
                })
                    ? TRUE_
                    : FALSE_;
        }
    }
    CertFreeCRLContext(crl);
    return r;
}

}  // namespace platform::crypt
