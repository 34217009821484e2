#include "platform/crypt/Decode.h"

#include <algorithm>
#include <functional>

#include "platform/crypt/Der.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/KeyBlob.h"

namespace platform::crypt {
namespace {

// Thrown inside the decoders only; the entry point turns it into the last error.
struct DecodeError {
    DWORD code;
};

[[noreturn]] void bad(DWORD code) { throw DecodeError{code}; }

// The items of a constructed item, read one after the other.
class Reader {
public:
    explicit Reader(const der::Item& outer) : p_(outer.content), end_(outer.content + outer.size) {}
    Reader(const BYTE* p, size_t n) : p_(p), end_(p + n) {}

    bool atEnd() const { return p_ == end_; }
    // The next item's tag, 0 at the end.
    BYTE peek() const { return atEnd() ? 0 : *p_; }
    der::Item next() {
        der::Item item;
        if (atEnd()) bad(CRYPT_E_ASN1_EOD);
        if (!der::read(p_, end_, item)) bad(end_ - p_ < 2 ? CRYPT_E_ASN1_EOD : CRYPT_E_ASN1_CORRUPT);
        return item;
    }
    der::Item expect(BYTE tag) {
        if (peek() != tag) bad(atEnd() ? CRYPT_E_ASN1_EOD : CRYPT_E_ASN1_BADTAG);
        return next();
    }
    // The optional item with this tag, when it comes next.
    bool take(BYTE tag, der::Item& item) {
        if (atEnd() || peek() != tag) return false;
        item = next();
        return true;
    }
    void done() const {
        if (!atEnd()) bad(CRYPT_E_ASN1_CORRUPT);
    }

private:
    const BYTE* p_;
    const BYTE* end_;
};

Bytes wholeOf(const der::Item& item) { return Bytes(item.whole, item.whole + item.wholeSize); }
Bytes contentOf(const der::Item& item) { return Bytes(item.content, item.content + item.size); }

bool isConstructed(BYTE tag) { return (tag & 0x20) != 0; }

std::string oidOf(const der::Item& item) {
    std::string text = der::oidText(item);
    if (text.empty()) bad(CRYPT_E_ASN1_CORRUPT);
    return text;
}

// OID text of content octets carried under an implicit tag.
std::string oidOfContent(const der::Item& item) {
    const Bytes whole = der::tlv(0x06, contentOf(item));
    const BYTE* p = whole.data();
    der::Item oid;
    if (!der::read(p, whole.data() + whole.size(), oid)) bad(CRYPT_E_ASN1_CORRUPT);
    return oidOf(oid);
}

bool booleanOf(const der::Item& item) {
    if (item.size != 1) bad(CRYPT_E_ASN1_CORRUPT);
    return item.content[0] != 0;
}

// A non-negative INTEGER (or ENUMERATED) content that fits the range.
int64_t integerOf(const der::Item& item, int64_t min, int64_t max) {
    if (item.size == 0) bad(CRYPT_E_ASN1_CORRUPT);
    if (item.size > 8) bad(CRYPT_E_ASN1_LARGE);
    int64_t v = (item.content[0] & 0x80) ? -1 : 0;
    for (size_t i = 0; i < item.size; ++i) v = static_cast<int64_t>(static_cast<uint64_t>(v) << 8) | item.content[i];
    if (v < min || v > max) bad(CRYPT_E_ASN1_LARGE);
    return v;
}

DWORD skipCertsOf(const der::Item& item) { return static_cast<DWORD>(integerOf(item, 0, 0xFFFFFFFFLL)); }

// An unsigned INTEGER as least-significant-first bytes, without the sign octet.
CRYPT_UINT_BLOB uintLittleEndian(const der::Item& item) {
    if (item.size == 0) bad(CRYPT_E_ASN1_CORRUPT);
    Bytes v = contentOf(item);
    if (v[0] & 0x80) bad(CRYPT_E_ASN1_CORRUPT);   // negative
    while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
    std::reverse(v.begin(), v.end());
    return v;
}

CRYPT_BIT_BLOB bitsOf(const der::Item& item) {
    if (item.size == 0) bad(CRYPT_E_ASN1_CORRUPT);
    CRYPT_BIT_BLOB b;
    b.unusedBits = item.content[0];
    if (b.unusedBits > 7 || (item.size == 1 && b.unusedBits != 0)) bad(CRYPT_E_ASN1_CORRUPT);
    b.data.assign(item.content + 1, item.content + item.size);
    return b;
}

std::u16string textOf(const der::Item& item) {
    std::u16string s;
    s.reserve(item.size);
    for (size_t i = 0; i < item.size; ++i) s.push_back(static_cast<char16_t>(item.content[i]));
    return s;
}

CERT_ALT_NAME_ENTRY generalName(const der::Item& item) {
    if ((item.tag & 0xC0) != 0x80) bad(CRYPT_E_ASN1_BADTAG);
    CERT_ALT_NAME_ENTRY e;
    e.choice = static_cast<DWORD>(item.tag & 0x1F) + 1;
    e.encoded = wholeOf(item);
    const bool constructed = isConstructed(item.tag);
    switch (e.choice) {
    case CERT_ALT_NAME_OTHER_NAME:
    case CERT_ALT_NAME_X400_ADDRESS:
    case CERT_ALT_NAME_EDI_PARTY_NAME:
        if (!constructed) bad(CRYPT_E_ASN1_BADTAG);
        break;
    case CERT_ALT_NAME_RFC822_NAME:
    case CERT_ALT_NAME_DNS_NAME:
    case CERT_ALT_NAME_URL:
        if (constructed) bad(CRYPT_E_ASN1_BADTAG);
        e.text = textOf(item);
        break;
    case CERT_ALT_NAME_DIRECTORY_NAME: {
        if (!constructed) bad(CRYPT_E_ASN1_BADTAG);
        Reader r(item);
        e.directoryName = wholeOf(r.expect(0x30));
        r.done();
        break;
    }
    case CERT_ALT_NAME_IP_ADDRESS:
        if (constructed) bad(CRYPT_E_ASN1_BADTAG);
        e.ipAddress = contentOf(item);
        break;
    case CERT_ALT_NAME_REGISTERED_ID:
        if (constructed) bad(CRYPT_E_ASN1_BADTAG);
        e.registeredId = oidOfContent(item);
        break;
    default: bad(CRYPT_E_ASN1_BADTAG);
    }
    return e;
}

// GeneralNames whose SEQUENCE tag may be replaced by an implicit one.
CERT_ALT_NAME_INFO generalNames(const der::Item& item) {
    CERT_ALT_NAME_INFO info;
    Reader r(item);
    while (!r.atEnd()) info.entries.push_back(generalName(r.next()));
    return info;
}

// DistributionPointName, inside its explicit [0].
CRL_DIST_POINT_NAME distPointName(const der::Item& outer) {
    Reader r(outer);
    const der::Item choice = r.next();
    r.done();
    CRL_DIST_POINT_NAME name;
    if (choice.tag == 0xA0) {
        name.choice = CRL_DIST_POINT_FULL_NAME;
        name.fullName = generalNames(choice);
    } else if (choice.tag == 0xA1) {
        name.choice = CRL_DIST_POINT_ISSUER_RDN_NAME;
        name.issuerRdn = der::tlv(0x31, contentOf(choice));
    } else {
        bad(CRYPT_E_ASN1_BADTAG);
    }
    return name;
}

CRL_DIST_POINT distPoint(const der::Item& item) {
    if (item.tag != 0x30) bad(CRYPT_E_ASN1_BADTAG);
    CRL_DIST_POINT dp;
    Reader r(item);
    der::Item part;
    if (r.take(0xA0, part)) dp.distPointName = distPointName(part);
    if (r.take(0x81, part)) dp.reasonFlags = bitsOf(part);
    if (r.take(0xA2, part)) dp.crlIssuer = generalNames(part);
    r.done();
    return dp;
}

CERT_POLICY_INFO policyInfo(const der::Item& item) {
    if (item.tag != 0x30) bad(CRYPT_E_ASN1_BADTAG);
    CERT_POLICY_INFO info;
    Reader r(item);
    info.policyIdentifier = oidOf(r.expect(0x06));
    der::Item quals;
    if (r.take(0x30, quals)) {
        Reader q(quals);
        while (!q.atEnd()) {
            Reader one(q.expect(0x30));
            CERT_POLICY_QUALIFIER_INFO qi;
            qi.policyQualifierId = oidOf(one.expect(0x06));
            if (!one.atEnd()) qi.qualifier = wholeOf(one.next());
            one.done();
            info.qualifiers.push_back(std::move(qi));
        }
    }
    r.done();
    return info;
}

// Runs a decoder over the whole input: one top-level item, nothing after it.
template <class T>
BOOL decode(const char* function, DWORD encoding, const BYTE* data, DWORD size, T* out,
            const std::function<T(const der::Item&)>& parse) {
    if (detail::takeFault(function)) return FALSE_;
    if (!out || (!data && size)) return detail::fail(ERROR_INVALID_PARAMETER);
    *out = T{};
    if (!(encoding & X509_ASN_ENCODING)) return detail::fail(ERROR_FILE_NOT_FOUND);
    try {
        Reader r(data, size);
        const der::Item top = r.next();
        r.done();
        *out = parse(top);
        return TRUE_;
    } catch (const DecodeError& e) {
        *out = T{};
        return detail::fail(e.code);
    }
}

der::Item expectTag(const der::Item& item, BYTE tag) {
    if (item.tag != tag) bad(CRYPT_E_ASN1_BADTAG);
    return item;
}

}  // namespace

BOOL CryptDecodeKeyUsage(DWORD encoding, const BYTE* data, DWORD size, CRYPT_BIT_BLOB* out) {
    return decode<CRYPT_BIT_BLOB>("CryptDecodeKeyUsage", encoding, data, size, out,
                                  [](const der::Item& top) { return bitsOf(expectTag(top, 0x03)); });
}

BOOL CryptDecodeCrlDistPoints(DWORD encoding, const BYTE* data, DWORD size, CRL_DIST_POINTS_INFO* out) {
    return decode<CRL_DIST_POINTS_INFO>("CryptDecodeCrlDistPoints", encoding, data, size, out, [](const der::Item& top) {
        CRL_DIST_POINTS_INFO info;
        Reader r(expectTag(top, 0x30));
        while (!r.atEnd()) info.points.push_back(distPoint(r.next()));
        return info;
    });
}

BOOL CryptDecodeAuthorityInfoAccess(DWORD encoding, const BYTE* data, DWORD size, CERT_AUTHORITY_INFO_ACCESS* out) {
    return decode<CERT_AUTHORITY_INFO_ACCESS>(
        "CryptDecodeAuthorityInfoAccess", encoding, data, size, out, [](const der::Item& top) {
            CERT_AUTHORITY_INFO_ACCESS info;
            Reader r(expectTag(top, 0x30));
            while (!r.atEnd()) {
                Reader one(r.expect(0x30));
                CERT_ACCESS_DESCRIPTION d;
                d.accessMethod = oidOf(one.expect(0x06));
                d.accessLocation = generalName(one.next());
                one.done();
                info.descriptions.push_back(std::move(d));
            }
            return info;
        });
}

BOOL CryptDecodeCertPolicies(DWORD encoding, const BYTE* data, DWORD size, CERT_POLICIES_INFO* out) {
    return decode<CERT_POLICIES_INFO>("CryptDecodeCertPolicies", encoding, data, size, out, [](const der::Item& top) {
        CERT_POLICIES_INFO info;
        Reader r(expectTag(top, 0x30));
        while (!r.atEnd()) info.policies.push_back(policyInfo(r.next()));
        return info;
    });
}

BOOL CryptDecodePolicyConstraints(DWORD encoding, const BYTE* data, DWORD size, CERT_POLICY_CONSTRAINTS_INFO* out) {
    return decode<CERT_POLICY_CONSTRAINTS_INFO>(
        "CryptDecodePolicyConstraints", encoding, data, size, out, [](const der::Item& top) {
            CERT_POLICY_CONSTRAINTS_INFO info;
            Reader r(expectTag(top, 0x30));
            der::Item part;
            if (r.take(0x80, part)) {
                info.fRequireExplicitPolicy = true;
                info.requireExplicitPolicySkipCerts = skipCertsOf(part);
            }
            if (r.take(0x81, part)) {
                info.fInhibitPolicyMapping = true;
                info.inhibitPolicyMappingSkipCerts = skipCertsOf(part);
            }
            r.done();
            return info;
        });
}

BOOL CryptDecodeInhibitAnyPolicy(DWORD encoding, const BYTE* data, DWORD size, int* out) {
    return decode<int>("CryptDecodeInhibitAnyPolicy", encoding, data, size, out, [](const der::Item& top) {
        return static_cast<int>(integerOf(expectTag(top, 0x02), INT32_MIN, INT32_MAX));
    });
}

BOOL CryptDecodeCrlReasonCode(DWORD encoding, const BYTE* data, DWORD size, int* out) {
    return decode<int>("CryptDecodeCrlReasonCode", encoding, data, size, out, [](const der::Item& top) {
        return static_cast<int>(integerOf(expectTag(top, 0x0A), INT32_MIN, INT32_MAX));
    });
}

BOOL CryptDecodeBasicConstraints(DWORD encoding, const BYTE* data, DWORD size, CERT_BASIC_CONSTRAINTS_INFO* out) {
    return decode<CERT_BASIC_CONSTRAINTS_INFO>(
        "CryptDecodeBasicConstraints", encoding, data, size, out, [](const der::Item& top) {
            CERT_BASIC_CONSTRAINTS_INFO info;
            Reader r(expectTag(top, 0x30));
            info.subjectType = bitsOf(r.expect(0x03));
            der::Item part;
            if (r.take(0x02, part)) {
                info.fPathLenConstraint = true;
                info.pathLenConstraint = skipCertsOf(part);
            }
            if (r.take(0x30, part)) {
                Reader names(part);
                while (!names.atEnd()) info.subtreesConstraint.push_back(wholeOf(names.expect(0x30)));
            }
            r.done();
            return info;
        });
}

BOOL CryptDecodeBasicConstraints2(DWORD encoding, const BYTE* data, DWORD size, CERT_BASIC_CONSTRAINTS2_INFO* out) {
    return decode<CERT_BASIC_CONSTRAINTS2_INFO>(
        "CryptDecodeBasicConstraints2", encoding, data, size, out, [](const der::Item& top) {
            CERT_BASIC_CONSTRAINTS2_INFO info;
            Reader r(expectTag(top, 0x30));
            der::Item part;
            if (r.take(0x01, part)) info.fCA = booleanOf(part);
            if (r.take(0x02, part)) {
                info.fPathLenConstraint = true;
                info.pathLenConstraint = skipCertsOf(part);
            }
            r.done();
            return info;
        });
}

BOOL CryptDecodeIssuingDistPoint(DWORD encoding, const BYTE* data, DWORD size, CRL_ISSUING_DIST_POINT* out) {
    return decode<CRL_ISSUING_DIST_POINT>(
        "CryptDecodeIssuingDistPoint", encoding, data, size, out, [](const der::Item& top) {
            CRL_ISSUING_DIST_POINT info;
            Reader r(expectTag(top, 0x30));
            der::Item part;
            if (r.take(0xA0, part)) info.distPointName = distPointName(part);
            if (r.take(0x81, part)) info.fOnlyContainsUserCerts = booleanOf(part);
            if (r.take(0x82, part)) info.fOnlyContainsCACerts = booleanOf(part);
            if (r.take(0x83, part)) info.onlySomeReasonFlags = bitsOf(part);
            if (r.take(0x84, part)) info.fIndirectCRL = booleanOf(part);
            if (r.take(0x85, part)) booleanOf(part);   // onlyContainsAttributeCerts: not kept
            r.done();
            return info;
        });
}

BOOL CryptDecodeRsaPublicKeyBlob(DWORD encoding, const BYTE* data, DWORD size, Bytes* blob) {
    return decode<Bytes>("CryptDecodeRsaPublicKeyBlob", encoding, data, size, blob, [](const der::Item& top) {
        Reader r(expectTag(top, 0x30));
        const CRYPT_UINT_BLOB n = uintLittleEndian(r.expect(0x02));
        const CRYPT_UINT_BLOB e = uintLittleEndian(r.expect(0x02));
        r.done();
        // The blob keeps the exponent in one DWORD.
        if (e.size() > 4) bad(CRYPT_E_ASN1_LARGE);
        if (n.size() < 32 || n.size() > 2048) bad(CRYPT_E_ASN1_LARGE);
        RsaComponents k;
        k.modulus.assign(n.rbegin(), n.rend());
        for (size_t i = e.size(); i-- > 0;) k.publicExponent = (k.publicExponent << 8) | e[i];
        k.bits = static_cast<DWORD>(n.size() * 8);
        return encodeRsaBlob(k, PUBLICKEYBLOB, CALG_RSA_KEYX);
    });
}

BOOL CryptDecodeDssPublicKey(DWORD encoding, const BYTE* data, DWORD size, CRYPT_UINT_BLOB* y) {
    return decode<CRYPT_UINT_BLOB>("CryptDecodeDssPublicKey", encoding, data, size, y,
                                   [](const der::Item& top) { return uintLittleEndian(expectTag(top, 0x02)); });
}

BOOL CryptDecodeDssParameters(DWORD encoding, const BYTE* data, DWORD size, CERT_DSS_PARAMETERS* out) {
    return decode<CERT_DSS_PARAMETERS>("CryptDecodeDssParameters", encoding, data, size, out, [](const der::Item& top) {
        CERT_DSS_PARAMETERS params;
        Reader r(expectTag(top, 0x30));
        params.p = uintLittleEndian(r.expect(0x02));
        params.q = uintLittleEndian(r.expect(0x02));
        params.g = uintLittleEndian(r.expect(0x02));
        r.done();
        return params;
    });
}

}  // namespace platform::crypt
