/*
 * Reference-counted certificate contexts whose parsed data and properties live in a shared
 * StoreElement. A context made from bytes gets an element of its own with an empty property bag,
 * while makeContext can also put a further context on an existing element. The two hash properties
 * are answered from the certificate; other ids go to the bag under its mutex, and a write is then
 * reported to the context's store, if it has one. The key-provider and friendly-name helpers pass
 * through those same read and write calls.
 */
#include "platform/crypt/Cert.h"

#include <cstring>

#include "platform/crypt/CertInternal.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/LittleEndian.h"

namespace platform::crypt {
using detail::fail;

namespace detail {

// The public fields point into the CertData, so they stay valid only while the element is held.
// The move empties the parameter, which is why the data is read through obj->element. The caller
// owns the one reference that refs starts with.
PCCERT_CONTEXT makeContext(std::shared_ptr<StoreElement> element, HCERTSTORE store) {
    auto* obj = new CertObject;
    obj->element = std::move(element);
    const CertData& d = *obj->element->cert;
    obj->encodingType = X509_ASN_ENCODING;
    obj->encoded = d.der.data();
    obj->encodedSize = static_cast<DWORD>(d.der.size());
    obj->info = &d.info;
    obj->store = store;
    if (store) storeAddRef(store);
    return obj;
}

// The downcast holds only for contexts created as CertObject, as makeContext does.
CertObject* object(PCCERT_CONTEXT cert) { return static_cast<CertObject*>(const_cast<CERT_CONTEXT*>(cert)); }
const CertData& data(PCCERT_CONTEXT cert) { return *object(cert)->element->cert; }

}  // namespace detail

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* der, DWORD size) {
    if (detail::takeFault("CertCreateCertificateContext")) return nullptr;
    if ((encoding & X509_ASN_ENCODING) == 0) { fail(E_INVALIDARG); return nullptr; }
    auto data = detail::parseCertificate(der, size);
    if (!data) { fail(CRYPT_E_ASN1_BADTAG); return nullptr; }
    auto element = std::make_shared<StoreElement>();
    // The parsed data may be shared with other contexts of the same bytes, but the bag is new, so
    // a property set on one such context does not show on the other.
    element->cert = std::move(data);
    element->props = std::make_shared<PropertyBag>();
    return detail::makeContext(std::move(element), nullptr);
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT cert) {
    if (cert) detail::object(cert)->refs.fetch_add(1);
    return cert;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT cert) {
    if (!cert) return TRUE_;
    CertObject* obj = detail::object(cert);
    if (obj->refs.fetch_sub(1) == 1) {
        // Copied out first because obj is gone after the delete; the context drops its element
        // before its store reference.
        HCERTSTORE store = obj->store;
        delete obj;
        if (store) detail::storeRelease(store);
    }
    return TRUE_;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, BYTE* out, DWORD* size) {
    if (detail::takeFault("CertGetCertificateContextProperty")) return FALSE_;
    if (!cert || !size) return fail(ERROR_INVALID_PARAMETER);
    const CertData& d = detail::data(cert);
    if (propId == CERT_SHA1_HASH_PROP_ID) return detail::putBytes(d.sha1.data(), d.sha1.size(), out, size);
    if (propId == CERT_MD5_HASH_PROP_ID) {
        auto md = ossl::fetchMd("MD5");
        BYTE h[16];
        unsigned int n = 0;
        if (!md || !EVP_Digest(d.der.data(), d.der.size(), h, &n, md.get(), nullptr)) return fail(NTE_BAD_ALGID);
        return detail::putBytes(h, n, out, size);
    }
    PropertyBag& bag = *detail::object(cert)->element->props;
    std::lock_guard lock(bag.mutex);
    auto it = bag.values.find(propId);
    if (it == bag.values.end()) return fail(CRYPT_E_NOT_FOUND);
    return detail::putBytes(it->second.data(), it->second.size(), out, size);
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT cert, DWORD propId, DWORD, const Bytes* value) {
    if (detail::takeFault("CertSetCertificateContextProperty")) return FALSE_;
    if (!cert || propId == 0) return fail(E_INVALIDARG);
    // The read call answers these two ids before it looks in the bag, so a stored value would
    // never be returned.
    if (propId == CERT_SHA1_HASH_PROP_ID || propId == CERT_MD5_HASH_PROP_ID) return fail(E_INVALIDARG);
    if (value && propId == CERT_KEY_PROV_INFO_PROP_ID && !decodeKeyProvInfo(value->data(), value->size()))
        return fail(E_INVALIDARG);
    StoreElement& element = *detail::object(cert)->element;
    {
        std::lock_guard lock(element.props->mutex);
        if (value) element.props->values[propId] = *value;
        else element.props->values.erase(propId);
    }
    // Called after the block has released the bag's mutex, which is not recursive: a hook locking
    // the same bag would otherwise deadlock.
    if (cert->store) detail::storePropertiesChanged(cert->store, element);
    return TRUE_;
}

// Form of the key-provider information: four little-endian DWORDs (type, flags, key spec,
// container length in units), the container, provider length, the provider (UTF-16LE).
namespace {
// The prefix counts units, not bytes: "AB" becomes 02 00 00 00 41 00 42 00.
void putText(Bytes& b, const std::u16string& s) {
    putDword(b, static_cast<DWORD>(s.size()));
    for (char16_t c : s) { b.push_back(static_cast<BYTE>(c)); b.push_back(static_cast<BYTE>(c >> 8)); }
}
struct Reader {
    const BYTE* p;
    size_t left;
    bool dword(DWORD& v) {
        if (left < 4) return false;
        v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24);
        p += 4; left -= 4;
        return true;
    }
    bool text(std::u16string& s) {
        DWORD n = 0;
        // Dividing what is left avoids overflow from doubling an untrusted count. With 5 bytes
        // left, a count of 3 fails because 5 / 2 is 2.
        if (!dword(n) || n > left / 2) return false;
        s.resize(n);
        for (DWORD i = 0; i < n; ++i) s[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        p += 2 * n; left -= 2 * n;
        return true;
    }
};
}  // namespace

Bytes encodeKeyProvInfo(const CRYPT_KEY_PROV_INFO& info) {
    Bytes b;
    putDword(b, info.providerType);
    putDword(b, info.flags);
    putDword(b, info.keySpec);
    putText(b, info.containerName);
    putText(b, info.providerName);
    return b;
}

std::optional<CRYPT_KEY_PROV_INFO> decodeKeyProvInfo(const BYTE* data, size_t size) {
    if (!data) return std::nullopt;
    Reader r{data, size};
    CRYPT_KEY_PROV_INFO info;
    // Bytes left over are refused as well as missing ones; with both texts empty the form is
    // exactly 20 bytes.
    if (!r.dword(info.providerType) || !r.dword(info.flags) || !r.dword(info.keySpec) ||
        !r.text(info.containerName) || !r.text(info.providerName) || r.left != 0)
        return std::nullopt;
    return info;
}

std::optional<CRYPT_KEY_PROV_INFO> getKeyProvInfo(PCCERT_CONTEXT cert) {
    DWORD n = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n)) return std::nullopt;
    Bytes b(n);
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, b.data(), &n)) return std::nullopt;
    return decodeKeyProvInfo(b.data(), n);
}

BOOL setKeyProvInfo(PCCERT_CONTEXT cert, const CRYPT_KEY_PROV_INFO& info) {
    Bytes b = encodeKeyProvInfo(info);
    return CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &b);
}

BOOL setFriendlyName(PCCERT_CONTEXT cert, const std::u16string& name) {
    Bytes b;
    for (char16_t c : name) { b.push_back(static_cast<BYTE>(c)); b.push_back(static_cast<BYTE>(c >> 8)); }
    // An empty name is stored as these two zero bytes and does not remove the property, though
    // getFriendlyName returns an empty text in both cases.
    b.push_back(0);
    b.push_back(0);
    return CertSetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, 0, &b);
}

std::u16string getFriendlyName(PCCERT_CONTEXT cert) {
    DWORD n = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &n)) return {};
    Bytes b(n);
    if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, b.data(), &n)) return {};
    std::u16string s;
    // Stops at the first zero unit or the end of the value, so a missing terminator is tolerated
    // and an odd last byte is ignored.
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

}  // namespace platform::crypt
