/*
 * Encodes names and key-usage bits into DER from the inside out. For a name, each attribute
 * becomes a SEQUENCE of identifier and value, the attributes of one RDN are joined into a SET, and
 * the SETs form the outer SEQUENCE. The first bad attribute ends the call with its error before
 * anything reaches the caller's buffer; putBytes then delivers the finished bytes.
 */
#include "platform/crypt/Encode.h"

#include <algorithm>

#include "platform/crypt/Der.h"
#include "platform/crypt/Hooks.h"

namespace platform::crypt {
namespace {

bool printable(BYTE c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case ' ': case '\'': case '(': case ')': case '+': case ',': case '-': case '.': case '/': case ':': case '=':
    case '?': return true;
    default: return false;
    }
}

// The DER of one attribute value, or the error that refuses it.
DWORD encodeValue(const CERT_RDN_ATTR& attr, Bytes& out) {
    switch (attr.valueType) {
    case CERT_RDN_PRINTABLE_STRING:
        // An empty value passes the check and is encoded as a string of length zero.
        if (!std::all_of(attr.value.begin(), attr.value.end(), printable)) return CRYPT_E_INVALID_PRINTABLE_STRING;
        out = der::tlv(0x13, attr.value);
        return 0;
    case CERT_RDN_IA5_STRING:
        if (!std::all_of(attr.value.begin(), attr.value.end(), [](BYTE c) { return c < 0x80; }))
            return CRYPT_E_INVALID_IA5_STRING;
        out = der::tlv(0x16, attr.value);
        return 0;
    case CERT_RDN_UTF8_STRING: out = der::tlv(0x0C, attr.value); return 0;
    default: return static_cast<DWORD>(E_INVALIDARG);
    }
}

}  // namespace

BOOL CryptEncodeX509Name(DWORD encoding, const CERT_NAME_INFO& name, BYTE* out, DWORD* size) {
    if (detail::takeFault("CryptEncodeObject")) return FALSE_;
    if (!size) return detail::fail(ERROR_INVALID_PARAMETER);
    if (!(encoding & X509_ASN_ENCODING)) return detail::fail(ERROR_FILE_NOT_FOUND);
    std::vector<Bytes> rdns;
    for (const auto& rdn : name.rdns) {
        std::vector<Bytes> attrs;
        for (const auto& attr : rdn.attrs) {
            Bytes oid = der::oid(attr.oid);
            if (oid.empty()) return detail::fail(static_cast<DWORD>(E_INVALIDARG));
            Bytes value;
            if (const DWORD error = encodeValue(attr, value)) return detail::fail(error);
            // Each entry is a complete TLV, so the plain bytewise comparison of the vectors in the
            // sort below yields the order DER asks of a SET OF.
            attrs.push_back(der::sequence({oid, value}));
        }
        // A SET OF in DER order.
        std::sort(attrs.begin(), attrs.end());
        Bytes set;
        for (const auto& a : attrs) set.insert(set.end(), a.begin(), a.end());
        rdns.push_back(der::tlv(0x31, set));
    }
    const Bytes encoded = der::sequence(rdns);
    return detail::putBytes(encoded.data(), encoded.size(), out, size);
}

BOOL CryptEncodeCommonName(DWORD encoding, const std::string& commonName, BYTE* out, DWORD* size) {
    CERT_NAME_INFO name;
    name.rdns.push_back(CERT_RDN{{CERT_RDN_ATTR{"2.5.4.3", CERT_RDN_PRINTABLE_STRING,
                                                Bytes(commonName.begin(), commonName.end())}}});
    // The fault hook and the checks of size and encoding are left to this call.
    return CryptEncodeX509Name(encoding, name, out, size);
}

BOOL CryptEncodeKeyUsage(DWORD encoding, const CRYPT_BIT_BLOB& usage, BYTE* out, DWORD* size) {
    if (detail::takeFault("CryptEncodeObject")) return FALSE_;
    if (!size) return detail::fail(ERROR_INVALID_PARAMETER);
    if (!(encoding & X509_ASN_ENCODING)) return detail::fail(ERROR_FILE_NOT_FOUND);
    Bytes bits = usage.data;
    // Clears the bits the caller declared unused, so that stray ones are not encoded: with 5
    // unused bits the mask is E0, and A7 becomes A0.
    if (!bits.empty()) bits.back() &= static_cast<BYTE>(0xFF << (usage.unusedBits & 7));
    while (!bits.empty() && bits.back() == 0) bits.pop_back();
    // Recounted from the lowest set bit of the last byte left, as the caller's count may no longer
    // fit: 06 00 loses its zero byte, and 06 gives 1. The loop ends because that byte is not zero.
    // With no bits left the content is the single octet 00.
    BYTE unused = 0;
    if (!bits.empty())
        while (!(bits.back() & (1u << unused))) ++unused;
    const Bytes encoded = der::bitString(bits, unused);
    return detail::putBytes(encoded.data(), encoded.size(), out, size);
}

}  // namespace platform::crypt
