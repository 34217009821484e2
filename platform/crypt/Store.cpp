/*
 * Opens certificate stores, empty in memory, from a system store's folder or from a message, and
 * searches, extends and prunes them. A store is a reference-counted list of shared elements, each
 * pairing parsed certificate data with a property bag that has its own lock. Searches walk the
 * list under the store's mutex and return contexts tied to an element and the store; a search can
 * continue from a previous context, which it then frees. Additions and deletions change the list
 * first, and persist then merges that one change into the store's file.
 */
#include "platform/crypt/Store.h"

#include <algorithm>

#include "platform/base/Text.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/CertInternal.h"
#include "platform/crypt/CertVerify.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/Message.h"
#include "platform/crypt/NameText.h"
#include "platform/crypt/StoreFile.h"

namespace platform::crypt {
using detail::fail;

namespace detail {

void storeAddRef(HCERTSTORE store) { store->refs.fetch_add(1); }

void storeRelease(HCERTSTORE store) {
    // fetch_sub returns the count before the subtraction, so 1 means this call gave up the last
    // reference. Only one thread can see that value, so the store is deleted once.
    if (store->refs.fetch_sub(1) == 1) delete store;
}

namespace {
StoredCert toStored(const StoreElement& e) {
    StoredCert s;
    s.der = e.cert->der;
    // Properties can change while the element is shared, so they are copied under the bag's lock.
    // The encoded certificate is not modified here and is read without it.
    std::lock_guard lock(e.props->mutex);
    s.props = e.props->values;
    return s;
}

// In the file a certificate is identified by its full encoding. This is stricter than adding to a
// store, where issuer and serial number decide.
bool sameCert(const StoredCert& s, const Bytes& der) { return s.der == der; }

// Applies one change to the file of a system store under its lock: `put` replaces the record of
// the same certificate (or appends), `removed` drops the records of those certificates.
bool persist(HCERTSTORE store, const StoreElement* put, const std::vector<Bytes>& removed) {
    // A store without a folder, such as a memory store, has nothing to write and counts as saved.
    if (store->folder.empty()) return true;
    // Held from the read to the write. The file is read again instead of being overwritten with
    // this store's list, so records that others added since the store was opened are kept.
    StoreFileLock lock(store->folder);
    if (!lock.locked()) return false;
    auto certs = readStoreFolder(store->folder);
    if (!certs) certs.emplace();   // a damaged file is rewritten from what this store holds
    for (const auto& der : removed)
        certs->erase(std::remove_if(certs->begin(), certs->end(), [&](const StoredCert& s) { return sameCert(s, der); }),
                     certs->end());
    if (put) {
        StoredCert s = toStored(*put);
        // An existing record is overwritten where it stands, so the order in the file does not
        // change; only an unknown certificate goes to the end.
        auto it = std::find_if(certs->begin(), certs->end(), [&](const StoredCert& c) { return sameCert(c, s.der); });
        if (it != certs->end()) *it = std::move(s);
        else certs->push_back(std::move(s));
    }
    return writeStoreFolder(store->folder, *certs);
}
}  // namespace

void storePropertiesChanged(HCERTSTORE store, const StoreElement& element) {
    // In a read-only store a property change stays in memory and does not reach the file.
    if (!store->readOnly) persist(store, &element, {});
}

}  // namespace detail

namespace {

// Reads the folder once and builds the list from it. Changes made to the file later by others do
// not appear in this store.
HCERTSTORE openSystem(const std::u16string& name, DWORD flags) {
    const DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
    // A location of zero is accepted and treated as the current user, as only the local machine
    // value selects the machine folder.
    if (location != 0 && location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE) {
        fail(E_INVALIDARG);
        return nullptr;
    }
    auto folder = systemStoreFolder(name, location == CERT_SYSTEM_STORE_LOCAL_MACHINE);
    if (!folder) { fail(E_INVALIDARG); return nullptr; }
    auto certs = readStoreFolderKept(*folder);
    if (!certs) { fail(CRYPT_E_FILE_ERROR); return nullptr; }
    auto* store = new StoreObject;
    store->folder = *folder;
    store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
    for (auto& c : *certs) {
        auto data = detail::parseCertificate(c.der.data(), c.der.size());
        // A record that does not parse is left out of the list but does not fail the open. It also
        // stays in the file through later changes, because persist works from the file's records
        // and not from this list.
        if (!data) continue;
        auto e = std::make_shared<StoreElement>();
        e->cert = std::move(data);
        e->props = std::make_shared<PropertyBag>();
        e->props->values = std::move(c.props);
        store->elements.push_back(std::move(e));
    }
    return store;
}

using Predicate = bool (*)(const CertData&, const void*);

// Both sides are lowered first, so the search ignores case. A null needle matches nothing, while
// an empty one matches every text.
bool textContains(const std::u16string& hay, const char16_t* needle) {
    if (!needle) return false;
    std::u16string h, n(needle);
    for (char16_t c : hay) h.push_back(platform::u16lower(c));
    for (auto& c : n) c = platform::u16lower(c);
    return h.find(n) != std::u16string::npos;
}

// The find type decides what para points to: a certificate context, an encoded name, a hash,
// UTF-16 text or a CERT_INFO. A wrong pairing cannot be detected here. With a null para only
// CERT_FIND_ANY matches.
bool matches(DWORD findType, const CertData& d, const void* para) {
    switch (findType) {
    case CERT_FIND_ANY: return true;
    case CERT_FIND_EXISTING: return para && detail::data(static_cast<PCCERT_CONTEXT>(para)).der == d.der;
    // Names are compared as encoded bytes, so two encodings of the same readable name count as
    // different. The text searches below compare the readable form instead.
    case CERT_FIND_SUBJECT_NAME: return para && *static_cast<const CERT_NAME_BLOB*>(para) == d.info.subject;
    case CERT_FIND_ISSUER_NAME: return para && *static_cast<const CERT_NAME_BLOB*>(para) == d.info.issuer;
    case CERT_FIND_SHA1_HASH: return para && *static_cast<const Bytes*>(para) == d.sha1;
    case CERT_FIND_SUBJECT_STR_W:
        return textContains(nameToString(d.info.subject, CERT_X500_NAME_STR), static_cast<const char16_t*>(para));
    case CERT_FIND_ISSUER_STR_W:
        return textContains(nameToString(d.info.issuer, CERT_X500_NAME_STR), static_cast<const char16_t*>(para));
    case CERT_FIND_SUBJECT_CERT: {
        auto* id = static_cast<const CERT_INFO*>(para);
        // Issuer and serial number together identify a certificate; the other fields of the
        // CERT_INFO are not looked at and need not be filled.
        return id && id->issuer == d.info.issuer && id->serialNumber == d.info.serialNumber;
    }
    default: return false;
    }
}

// Must list the same types as matches. A type missing here is refused with E_INVALIDARG before
// matches is asked, and one that is only here would find nothing.
bool knownFindType(DWORD t) {
    switch (t) {
    case CERT_FIND_ANY: case CERT_FIND_EXISTING: case CERT_FIND_SUBJECT_NAME: case CERT_FIND_ISSUER_NAME:
    case CERT_FIND_SHA1_HASH: case CERT_FIND_SUBJECT_STR_W: case CERT_FIND_ISSUER_STR_W: case CERT_FIND_SUBJECT_CERT:
        return true;
    default: return false;
    }
}

// Position after `previous` in the store (0 without one); npos when previous is not of this store.
size_t startAfter(HCERTSTORE store, PCCERT_CONTEXT previous) {
    // The caller holds the store's mutex. Elements are compared by address, so equal certificates
    // stored twice are still told apart: after the one at index 2 the search goes on at 3. If the
    // previous element has been deleted or replaced meanwhile, npos is returned.
    if (!previous) return 0;
    auto* element = detail::object(previous)->element.get();
    for (size_t i = 0; i < store->elements.size(); ++i)
        if (store->elements[i].get() == element) return i + 1;
    return std::string::npos;
}

template <class Pred>
PCCERT_CONTEXT findFrom(HCERTSTORE store, PCCERT_CONTEXT previous, Pred pred) {
    PCCERT_CONTEXT found = nullptr;
    {
        std::lock_guard lock(store->mutex);
        size_t i = startAfter(store, previous);
        // With npos as the start the loop does not run at all, so a foreign or vanished previous
        // context ends the search with CRYPT_E_NOT_FOUND. The predicate runs under the store's
        // mutex and must not call anything that takes it again.
        for (; i < store->elements.size(); ++i) {
            if (pred(*store->elements[i]->cert)) {
                found = detail::makeContext(store->elements[i], store);
                break;
            }
        }
    }
    // Freed only now, because startAfter needed its element to find the position. The error is set
    // after that, so that it is the last one the caller sees.
    CertFreeCertificateContext(previous);
    if (!found) fail(CRYPT_E_NOT_FOUND);
    return found;
}

}  // namespace

// The provider value decides how para is read: a narrow name, a UTF-16 name or a message handle.
// Flags matter only to system stores; a memory store ignores both flags and para.
HCERTSTORE CertOpenStore(DWORD storeProvider, DWORD, HCRYPTPROV, DWORD flags, const void* para) {
    if (detail::takeFault("CertOpenStore")) return nullptr;
    switch (storeProvider) {
    case CERT_STORE_PROV_MEMORY: return new StoreObject;
    case CERT_STORE_PROV_SYSTEM_A: {
        if (!para) { fail(E_INVALIDARG); return nullptr; }
        return openSystem(platform::fromAscii(static_cast<const char*>(para)), flags);
    }
    case CERT_STORE_PROV_SYSTEM_W:
        if (!para) { fail(E_INVALIDARG); return nullptr; }
        return openSystem(static_cast<const char16_t*>(para), flags);
    case CERT_STORE_PROV_MSG: return detail::openMessageStore(static_cast<HCRYPTMSG>(const_cast<void*>(para)));
    default: fail(E_INVALIDARG); return nullptr;
    }
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV prov, const char16_t* name) {
    // The read-only flag is not passed, so stores opened this way accept changes and write them to
    // the current user's folder.
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kDefaultEncoding, prov, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV prov, const char* name) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, kDefaultEncoding, prov, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

HCERTSTORE CertDuplicateStore(HCERTSTORE store) {
    if (store) detail::storeAddRef(store);
    // The same pointer comes back with one more reference, so each duplicate needs its own
    // CertCloseStore.
    return store;
}

// Gives up one reference; the store lives on while others hold it. The flags are ignored, so a
// close cannot be forced, and a null store counts as closed.
BOOL CertCloseStore(HCERTSTORE store, DWORD) {
    if (!store) return TRUE_;
    detail::storeRelease(store);
    return TRUE_;
}

// Meant for a loop that passes each result back in as previous: the search frees it, so after the
// final null there is nothing left to free. A caller leaving the loop early frees the last context
// itself.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
    if (!store) { fail(E_INVALIDARG); return nullptr; }
    return findFrom(store, previous, [](const CertData&) { return true; });
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD, DWORD, DWORD findType, const void* para,
                                          PCCERT_CONTEXT previous) {
    if (detail::takeFault("CertFindCertificateInStore")) return nullptr;
    // The previous context is used up on bad arguments too, so the caller need not tell the cases
    // apart.
    if (!store || !knownFindType(findType)) { CertFreeCertificateContext(previous); fail(E_INVALIDARG); return nullptr; }
    return findFrom(store, previous, [&](const CertData& d) { return matches(findType, d, para); });
}

PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE store, DWORD encoding, const CERT_INFO* certId) {
    if (!certId) { fail(E_INVALIDARG); return nullptr; }
    return CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, certId, nullptr);
}

// Finds candidates by name alone: the subject must equal the certificate's issuer, byte for byte.
// Several certificates may share that name, for instance after a CA renewed its key, so the caller
// can go on from previousIssuer.
PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE store, PCCERT_CONTEXT subject,
                                                 PCCERT_CONTEXT previousIssuer, DWORD* flags) {
    if (detail::takeFault("CertGetIssuerCertificateFromStore")) return nullptr;
    if (!store || !subject || !flags) { CertFreeCertificateContext(previousIssuer); fail(E_INVALIDARG); return nullptr; }
    const Bytes issuer = subject->info->issuer;
    PCCERT_CONTEXT found = findFrom(store, previousIssuer, [&](const CertData& d) { return d.info.subject == issuer; });
    // The issuer is returned even when a check does not pass. The outcome is in flags, which the
    // caller has to examine before relying on the result.
    if (found) CertVerifySubjectCertificateContext(subject, found, flags);
    else fail(CRYPT_E_NOT_FOUND);
    return found;
}

// Builds a new element, lets the disposition decide between adding, replacing and refusing under
// the store's mutex, then saves the outcome. The source context stays the caller's.
BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT cert, DWORD disposition,
                                      PCCERT_CONTEXT* storeContext) {
    if (storeContext) *storeContext = nullptr;
    if (detail::takeFault("CertAddCertificateContextToStore")) return FALSE_;
    // The range check relies on the dispositions being consecutive numbers from CERT_STORE_ADD_NEW
    // to CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES.
    if (!store || !cert || disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES)
        return fail(E_INVALIDARG);
    if (store->readOnly) return fail(static_cast<DWORD>(platform::hresultFromWin32(ERROR_ACCESS_DENIED)));
    const CertData& added = detail::data(cert);

    auto fresh = std::make_shared<StoreElement>();
    // The parsed certificate is shared with the source, but the properties are copied into a bag
    // of their own, so later property changes on either side do not show on the other.
    fresh->cert = detail::object(cert)->element->cert;
    fresh->props = std::make_shared<PropertyBag>();
    {
        auto& src = *detail::object(cert)->element->props;
        // The source bag's lock is released before the store's is taken. Further down a bag is
        // locked while the store's mutex is held, and this order has to be kept.
        std::lock_guard lock(src.mutex);
        fresh->props->values = src.values;
    }

    std::shared_ptr<StoreElement> result;
    std::vector<Bytes> removed;
    {
        std::lock_guard lock(store->mutex);
        // The same issuer and serial number make it the same certificate here, even if the
        // encodings differ. The first match is the one the dispositions act on.
        auto it = std::find_if(store->elements.begin(), store->elements.end(), [&](const auto& e) {
            return e->cert->info.issuer == added.info.issuer && e->cert->info.serialNumber == added.info.serialNumber;
        });
        const bool exists = it != store->elements.end();
        auto inherit = [&] {
            std::lock_guard l((*it)->props->mutex);
            // emplace does not overwrite, so the new certificate's properties win. If the old one
            // has properties 2 and 11 and the new one has 11, the result is the old 2 and the new
            // 11. This must run before replace, which puts the new element in the old one's place.
            for (const auto& [id, v] : (*it)->props->values) fresh->props->values.emplace(id, v);
        };
        auto replace = [&] {
            // The old encoding is noted before the slot is overwritten, as persist needs it to
            // drop the old record. Contexts that still hold the old element keep it alive.
            removed.push_back((*it)->cert->der);
            *it = fresh;
            result = fresh;
        };
        switch (disposition) {
        case CERT_STORE_ADD_NEW:
            if (exists) return fail(CRYPT_E_EXISTS);
            break;
        case CERT_STORE_ADD_USE_EXISTING:
            if (exists) {
                // Nothing changes in this case, so nothing is saved, and the properties that came
                // with the new certificate are dropped.
                if (storeContext) *storeContext = detail::makeContext(*it, store);
                return TRUE_;
            }
            break;
        case CERT_STORE_ADD_REPLACE_EXISTING:
            if (exists) replace();
            break;
        case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
            if (exists) { inherit(); replace(); }
            break;
        case CERT_STORE_ADD_NEWER:
        case CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES:
            if (exists) {
                // The start of validity decides which one is newer, and a tie counts as not newer:
                // with both starting on 1 March the call fails with CRYPT_E_EXISTS, with the added
                // one starting on 2 March it replaces the other.
                if (platform::fileTimeToTicks((*it)->cert->info.notBefore) >= platform::fileTimeToTicks(added.info.notBefore))
                    return fail(CRYPT_E_EXISTS);
                if (disposition == CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) inherit();
                replace();
            }
            break;
        default: break;   // ALWAYS
        }
        // Reached without a result when no match exists or when the disposition is to add always,
        // which can leave two elements with the same issuer and serial number.
        if (!result) {
            store->elements.push_back(fresh);
            result = fresh;
        }
    }
    // A replaced record of the very same certificate is rewritten in place, not dropped.
    removed.erase(std::remove(removed.begin(), removed.end(), result->cert->der), removed.end());
    // Done after the store's mutex is released, so searches in other threads do not wait for the
    // file.
    if (!detail::persist(store, result.get(), removed)) return fail(CRYPT_E_FILE_ERROR);
    if (storeContext) *storeContext = detail::makeContext(result, store);
    return TRUE_;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* der, DWORD size,
                                      DWORD disposition, PCCERT_CONTEXT* storeContext) {
    if (storeContext) *storeContext = nullptr;
    PCCERT_CONTEXT cert = CertCreateCertificateContext(encoding, der, size);
    if (!cert) return FALSE_;
    // The context made here is only a carrier. The caller's storeContext refers to the element in
    // the store, so the carrier can be freed whether or not the addition worked.
    const BOOL r = CertAddCertificateContextToStore(store, cert, disposition, storeContext);
    CertFreeCertificateContext(cert);
    return r;
}

// Uses up the context on success and on failure alike, so the caller must not touch it afterwards.
// A context that belongs to no store is simply freed and the call succeeds.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT cert) {
    if (detail::takeFault("CertDeleteCertificateFromStore")) { CertFreeCertificateContext(cert); return FALSE_; }
    if (!cert) return fail(E_INVALIDARG);
    HCERTSTORE store = cert->store;
    BOOL r = TRUE_;
    if (store) {
        if (store->readOnly) {
            CertFreeCertificateContext(cert);
            return fail(static_cast<DWORD>(platform::hresultFromWin32(ERROR_ACCESS_DENIED)));
        }
        auto* element = detail::object(cert)->element.get();
        {
            std::lock_guard lock(store->mutex);
            auto& v = store->elements;
            // Removes the very element the context points to, not others that merely look the
            // same. Other contexts on it stay usable, since they share ownership.
            v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& e) { return e.get() == element; }), v.end());
        }
        if (!detail::persist(store, nullptr, {element->cert->der})) r = fail(CRYPT_E_FILE_ERROR);
    }
    // Freed last, because the element and the store used above are reached through it.
    CertFreeCertificateContext(cert);
    return r;
}

}  // namespace platform::crypt
