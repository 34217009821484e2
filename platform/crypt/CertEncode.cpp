// Certificates and certificate requests encoded and signed with a container key.
#include <openssl/err.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string_view>

#include "platform/crypt/Der.h"
#include "platform/crypt/Encode.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/KeyInfo.h"
#include "platform/crypt/ProvInternal.h"

namespace platform::crypt {
namespace {

// The md name is handed to OpenSSL when signing starts, and keyType is compared with the base id
// of the container key.
struct SigAlg {
    std::string_view oid;
    const char* md;
    int keyType;
};

// Order matters: forKeyType takes the first match, so a DSA request with SHA1 on an RSA key yields
// 1.2.840.113549.1.1.5, not 1.3.14.3.2.29. MD5, SHA2-384 and SHA2-512 have no DSA entry, so asking
// for them with a DSA key fails.
constexpr SigAlg kSigAlgs[] = {
    {"1.2.840.113549.1.1.4", "MD5", EVP_PKEY_RSA},       {"1.2.840.113549.1.1.5", "SHA1", EVP_PKEY_RSA},
    {"1.3.14.3.2.29", "SHA1", EVP_PKEY_RSA},             {"1.2.840.113549.1.1.11", "SHA2-256", EVP_PKEY_RSA},
    {"1.2.840.113549.1.1.12", "SHA2-384", EVP_PKEY_RSA}, {"1.2.840.113549.1.1.13", "SHA2-512", EVP_PKEY_RSA},
    {"1.2.840.10040.4.3", "SHA1", EVP_PKEY_DSA},         {"1.3.14.3.2.27", "SHA1", EVP_PKEY_DSA},
    {"2.16.840.1.101.3.4.3.2", "SHA2-256", EVP_PKEY_DSA},
};

const SigAlg* findSigAlg(std::string_view oid) {
    for (const auto& a : kSigAlgs)
        if (a.oid == oid) return &a;
    return nullptr;
}

// The algorithm of the same hash for the key's type (first table entry wins).
const SigAlg* forKeyType(const SigAlg& alg, int keyType) {
    // An exact match keeps the OID the caller asked for, including the second SHA1 entries.
    // Otherwise only the hash is kept: 1.2.840.113549.1.1.11 with a DSA key becomes
    // 2.16.840.1.101.3.4.3.2.
    if (alg.keyType == keyType) return &alg;
    for (const auto& a : kSigAlgs)
        if (a.keyType == keyType && std::string_view(a.md) == alg.md) return &a;
    return nullptr;
}

Bytes algorithmDer(const SigAlg& alg) {
    std::vector<Bytes> parts{der::oid(std::string(alg.oid))};
    // RSA identifiers carry an explicit NULL (05 00) as parameters; for DSA the parameters are
    // left out altogether.
    if (alg.keyType == EVP_PKEY_RSA) parts.push_back(der::tlv(0x05, {}));
    return der::sequence(parts);
}

// A whole DER SEQUENCE and nothing else.
bool isSequence(const Bytes& b) {
    const BYTE* p = b.data();
    der::Item item;
    return der::read(p, b.data() + b.size(), item) && item.tag == 0x30 && item.wholeSize == b.size();
}

Bytes timeDer(const FILETIME& ft) {
    const time_t secs = static_cast<time_t>(platform::ticks1601ToUnixSeconds(platform::fileTimeToTicks(ft)));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    const int year = tm.tm_year + 1900;
    char buf[32];
    // RFC 5280: UTCTime through 2049, GeneralizedTime from 2050.
    if (year >= 1950 && year < 2050) {
        // Two-digit years are unambiguous only inside this window: 2049 is written as 49 and 1950
        // as 50. The text is 13 characters, and snprintf's terminator is not copied.
        std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
        return der::tlv(0x17, Bytes(buf, buf + 13));
    }
    // Years before 1950 come here too. The four-digit year makes 15 characters, as in
    // 20500102030405Z.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return der::tlv(0x18, Bytes(buf, buf + 15));
}

Bytes serialDer(const Bytes& littleEndian) {
    // Serials are kept lowest byte first, while DER wants the highest first: 01 02 turns into 02
    // 01.
    Bytes be(littleEndian.rbegin(), littleEndian.rend());
    // der::integer keeps the value positive and minimal.
    return der::integer(be);
}

Bytes extensionsDer(const std::vector<CERT_EXTENSION>& extensions, bool* ok) {
    std::vector<Bytes> list;
    for (const auto& e : extensions) {
        Bytes oid = der::oid(e.oid);
        // The flag is only ever cleared, so the caller must set it to true beforehand and discard
        // the result when it comes back false.
        if (oid.empty()) *ok = false;
        std::vector<Bytes> parts{oid};
        // DER leaves out a field that has its default value, so a non-critical extension gets no
        // BOOLEAN; TRUE must be FF.
        if (e.critical) parts.push_back(der::tlv(0x01, {0xFF}));
        parts.push_back(der::octetString(e.value));
        list.push_back(der::sequence(parts));
    }
    return der::sequence(list);
}

// Signs `tbs` with the container key and wraps it as SEQUENCE { tbs, algorithm, signature }.
BOOL signAndWrap(HCRYPTPROV prov, DWORD keySpec, const CRYPT_ALGORITHM_IDENTIFIER& requested,
                 const std::function<bool(const Bytes& algorithm, Bytes& tbs)>& buildTbs, BYTE* out, DWORD* size) {
    // The steps depend on each other: the private key is unlocked before it is fetched, its type
    // settles the algorithm, and only then is the body built, because a certificate repeats that
    // algorithm inside the signed part. A size query goes through all of this too, so bad input
    // already fails there.
    if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return detail::fail(NTE_BAD_KEY);
    if (!detail::unlockPrivateKey(*prov->state)) return FALSE_;
    auto key = detail::userKey(*prov->state, keySpec, nullptr);
    if (!key) return FALSE_;
    const SigAlg* asked = findSigAlg(requested.oid);
    if (!asked) return detail::fail(CRYPT_E_UNKNOWN_ALGO);
    const SigAlg* alg = forKeyType(*asked, EVP_PKEY_get_base_id(key.get()));
    if (!alg) return detail::fail(NTE_BAD_ALGID);
    const Bytes algorithm = algorithmDer(*alg);
    Bytes tbs;
    if (!buildTbs(algorithm, tbs)) return detail::fail(static_cast<DWORD>(E_INVALIDARG));
    ossl::MdCtxPtr ctx(EVP_MD_CTX_new());
    size_t n = 0;
    // With a null signature buffer EVP_DigestSign only reports the largest signature size in n and
    // signs nothing.
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, alg->md, ossl::libCtx(), nullptr, key.get(), nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &n, tbs.data(), tbs.size()) != 1) {
        ERR_clear_error();
        return detail::fail(NTE_FAIL);
    }
    Bytes sig(n);
    if (!out) {
        // Size query: DSA signatures vary in length, so answer for the longest one.
        const Bytes longest = der::sequence({tbs, algorithm, der::bitString(sig)});
        return detail::putBytes(longest.data(), longest.size(), nullptr, size);
    }
    if (EVP_DigestSign(ctx.get(), sig.data(), &n, tbs.data(), tbs.size()) != 1) {
        ERR_clear_error();
        return detail::fail(NTE_FAIL);
    }
    // n now holds the real length. A DSA signature is a DER pair of integers and may be shorter
    // than the maximum; without the cut, stray zero bytes would end up in the BIT STRING.
    sig.resize(n);
    const Bytes encoded = der::sequence({tbs, algorithm, der::bitString(sig)});
    return detail::putBytes(encoded.data(), encoded.size(), out, size);
}

// On false the caller must return *result at once; on true *result is left as it was.
bool checkCommon(HCRYPTPROV prov, DWORD encoding, DWORD* size, BOOL* result) {
    if (detail::takeFault("CryptSignAndEncodeCertificate")) { *result = FALSE_; return false; }
    if (!prov || !size) { *result = detail::fail(ERROR_INVALID_PARAMETER); return false; }
    if (!(encoding & X509_ASN_ENCODING)) { *result = detail::fail(ERROR_FILE_NOT_FOUND); return false; }
    return true;
}

}  // namespace

BOOL CryptSignAndEncodeCertificate(HCRYPTPROV prov, DWORD keySpec, DWORD encoding, const CERT_INFO& info,
                                   const CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm, BYTE* out, DWORD* size) {
    BOOL result = FALSE_;
    if (!checkCommon(prov, encoding, size, &result)) return result;
    // Without an explicit algorithm the one in the certificate info is used. Either may still be
    // replaced by its counterpart for the key's type, so the body takes the algorithm passed to
    // the lambda, not this one.
    const CRYPT_ALGORITHM_IDENTIFIER& requested = signatureAlgorithm ? *signatureAlgorithm : info.signatureAlgorithm;
    return signAndWrap(prov, keySpec, requested, [&](const Bytes& algorithm, Bytes& tbs) {
        const Bytes spki = publicKeyInfoDer(info.subjectPublicKeyInfo);
        if (spki.empty() || !isSequence(info.issuer) || !isSequence(info.subject)) return false;
        std::vector<Bytes> parts;
        // The version is zero-based and 0 is the default, which DER omits. Version 2 (X.509 v3)
        // gives A0 03 02 01 02.
        if (info.version != 0) parts.push_back(der::tlv(0xA0, der::integer({static_cast<BYTE>(info.version)})));
        parts.push_back(serialDer(info.serialNumber));
        parts.push_back(algorithm);
        parts.push_back(info.issuer);
        parts.push_back(der::sequence({timeDer(info.notBefore), timeDer(info.notAfter)}));
        parts.push_back(info.subject);
        parts.push_back(spki);
        // The extensions field is optional but may not hold an empty list, so without extensions
        // the whole A3 element is left out.
        if (!info.extensions.empty()) {
            bool ok = true;
            parts.push_back(der::tlv(0xA3, extensionsDer(info.extensions, &ok)));
            if (!ok) return false;
        }
        tbs = der::sequence(parts);
        return true;
    }, out, size);
}

BOOL CryptSignAndEncodeCertificate(HCRYPTPROV prov, DWORD keySpec, DWORD encoding, const CERT_REQUEST_INFO& info,
                                   const CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm, BYTE* out, DWORD* size) {
    BOOL result = FALSE_;
    if (!checkCommon(prov, encoding, size, &result)) return result;
    // A request info has no algorithm of its own to fall back on, unlike the certificate form.
    if (!signatureAlgorithm) return detail::fail(ERROR_INVALID_PARAMETER);
    return signAndWrap(prov, keySpec, *signatureAlgorithm, [&](const Bytes&, Bytes& tbs) {
        const Bytes spki = publicKeyInfoDer(info.subjectPublicKeyInfo);
        if (spki.empty() || !isSequence(info.subject)) return false;
        // Here the version is written even when 0 (02 01 00). The closing A0 00 is an empty
        // attribute set, which a request has to carry.
        tbs = der::sequence({der::integer({static_cast<BYTE>(info.version)}), info.subject, spki, der::tlv(0xA0, {})});
        return true;
    }, out, size);
}

}  // namespace platform::crypt
