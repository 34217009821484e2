/*
 * Turns DER certificates into immutable CertData and shares the results through a process-wide
 * cache. A lookup by the input bytes comes first; on a miss OpenSSL decodes them, the fields are
 * copied into CryptoAPI form and the result is stored for the next caller. The cache mutex covers
 * the lookup and the insertion but not the decoding. Serials come out lowest byte first and times
 * as ticks.
 */
#include <openssl/err.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/crypt/CertInternal.h"

namespace platform::crypt::detail {

CRYPT_ALGORITHM_IDENTIFIER algorithmOf(const X509_ALGOR* alg) {
    CRYPT_ALGORITHM_IDENTIFIER out;
    if (!alg) return out;
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR_get0(&obj, &ptype, &pval, alg);
    out.oid = ossl::oidText(obj);
    // An explicit NULL is kept as 05 00, so it can be told from absent parameters, which stay
    // empty.
    if (ptype != V_ASN1_UNDEF && alg->parameter) out.parameters = ossl::toDer(alg->parameter, i2d_ASN1_TYPE);
    return out;
}

Bytes integerLittleEndian(const ASN1_INTEGER* value) {
    Bytes der = ossl::toDer(value, i2d_ASN1_INTEGER);
    // Skip tag and length: what is left are the two's-complement content octets.
    if (der.size() < 2) return {};
    size_t pos = 1;
    size_t lenBytes = 0;
    // A set high bit marks the long length form, whose low bits count the length bytes that
    // follow: 02 02 puts the content at offset 2, 02 81 80 at offset 3.
    if (der[pos] & 0x80) lenBytes = der[pos] & 0x7F;
    pos += 1 + lenBytes;
    if (pos > der.size()) return {};
    Bytes out(der.begin() + static_cast<long>(pos), der.end());
    std::reverse(out.begin(), out.end());
    return out;
}

int64_t asn1TimeToTicks(const ASN1_TIME* t) {
    struct tm tmv {};
    // A missing or unreadable time gives 0 ticks, not an error. timegm reads the fields as UTC,
    // whatever the local time zone.
    if (!t || ASN1_TIME_to_tm(t, &tmv) != 1) return 0;
    return platform::unixSecondsToTicks1601(static_cast<int64_t>(timegm(&tmv)));
}

Bytes sha1Of(const Bytes& data) {
    auto md = ossl::fetchMd("SHA1");
    Bytes out(20);
    unsigned int n = 0;
    if (!md || !EVP_Digest(data.data(), data.size(), out.data(), &n, md.get(), nullptr)) return {};
    out.resize(n);
    return out;
}

namespace {
// Every store open and every context made from bytes parses its certificates again, and decoding the
// public key is the costly part: parsed certificates (immutable) are shared by their bytes. Bounded:
// emptied when full.
constexpr size_t kParsedCertificatesKept = 128;

struct ParsedCertificates {
    std::mutex mutex;
    std::map<Bytes, std::shared_ptr<const CertData>> byBytes;
};

ParsedCertificates& parsedCertificates() {
    // Never destroyed: certificates may still be parsed while the process exits.
    static auto* parsed = new ParsedCertificates;
    return *parsed;
}

std::shared_ptr<const CertData> parseUncached(const BYTE* der, size_t size);
}  // namespace

std::shared_ptr<const CertData> parseCertificate(const BYTE* der, size_t size) {
    if (!der || size == 0) return nullptr;
    Bytes bytes(der, der + size);
    ParsedCertificates& parsed = parsedCertificates();
    {
        std::lock_guard lock(parsed.mutex);
        auto it = parsed.byBytes.find(bytes);
        if (it != parsed.byBytes.end()) return it->second;
    }
    auto data = parseUncached(der, size);
    if (!data) return nullptr;
    std::lock_guard lock(parsed.mutex);
    // Clearing drops only the cache's references; contexts keep their data alive through their
    // own. The 129th distinct certificate empties the map and becomes its only entry.
    if (parsed.byBytes.size() >= kParsedCertificatesKept) parsed.byBytes.clear();
    // Another thread may have parsed the same bytes meanwhile. emplace then keeps the earlier
    // entry, and this caller goes on with its own equal copy.
    parsed.byBytes.emplace(std::move(bytes), data);
    return data;
}

namespace {
std::shared_ptr<const CertData> parseUncached(const BYTE* der, size_t size) {
    X509* raw = X509_new_ex(ossl::libCtx(), nullptr);
    if (!raw) return nullptr;
    const unsigned char* p = der;
    if (!d2i_X509(&raw, &p, static_cast<long>(size))) {
        // d2i frees the object it was given when decoding fails.
        ERR_clear_error();
        return nullptr;
    }
    auto data = std::make_shared<CertData>();
    data->x509.reset(raw);
    // d2i_X509 moved p past the certificate, so bytes after it in the input are dropped here and
    // do not count in the SHA-1 below.
    data->der.assign(der, p);
    X509* x = raw;
    CERT_INFO& info = data->info;
    info.version = static_cast<DWORD>(X509_get_version(x));
    info.serialNumber = integerLittleEndian(X509_get0_serialNumber(x));
    // Read from the signed part of the certificate, not from the outer copy beside the signature.
    info.signatureAlgorithm = algorithmOf(X509_get0_tbs_sigalg(x));
    info.issuer = ossl::toDer(X509_get_issuer_name(x), i2d_X509_NAME);
    info.subject = ossl::toDer(X509_get_subject_name(x), i2d_X509_NAME);
    info.notBefore = platform::ticksToFileTime(asn1TimeToTicks(X509_get0_notBefore(x)));
    info.notAfter = platform::ticksToFileTime(asn1TimeToTicks(X509_get0_notAfter(x)));

    X509_PUBKEY* pub = X509_get_X509_PUBKEY(x);
    ASN1_OBJECT* keyAlg = nullptr;
    const unsigned char* keyBytes = nullptr;
    int keyLen = 0;
    X509_ALGOR* keyAlgor = nullptr;
    if (pub && X509_PUBKEY_get0_param(&keyAlg, &keyBytes, &keyLen, &keyAlgor, pub) == 1) {
        info.subjectPublicKeyInfo.algorithm = algorithmOf(keyAlgor);
        info.subjectPublicKeyInfo.publicKey.data.assign(keyBytes, keyBytes + keyLen);
        const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x);
        // The low three flag bits give the unused bit count only when BITS_LEFT is set.
        if (bits && (bits->flags & ASN1_STRING_FLAG_BITS_LEFT)) info.subjectPublicKeyInfo.publicKey.unusedBits = bits->flags & 0x07;
    }
    const int count = X509_get_ext_count(x);
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* ext = X509_get_ext(x, i);
        CERT_EXTENSION e;
        e.oid = ossl::oidText(X509_EXTENSION_get_object(ext));
        e.critical = X509_EXTENSION_get_critical(ext) != 0;
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
        e.value.assign(value->data, value->data + value->length);
        info.extensions.push_back(std::move(e));
    }
    data->sha1 = sha1Of(data->der);
    // Clears errors left by optional steps, so later OpenSSL calls on this thread do not find them
    // in the queue.
    ERR_clear_error();
    return data;
}
}  // namespace

}  // namespace platform::crypt::detail
