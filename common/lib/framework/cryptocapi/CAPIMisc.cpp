/*
 * Looks codes up in small constant tables and switches, and packs a public-key info into bytes and
 * back. The lookups by OID compare text and, apart from the content type, throw when nothing
 * matches; the switches go the other way and take code 0 as a default. Packing and unpacking share
 * one byte order through putU32 and getU32, so the two must change together. Nothing is kept
 * between calls.
 */
#include "common/lib/framework/cryptocapi/CAPIMisc.h"

#include <cstring>

#include "common/lib/framework/crypto/CryptoExceptions.h"

namespace Korvath::Crypto::CAPIMisc {

namespace pc = platform::crypt;

namespace {
struct OidCode {
    const char* oid;
    int32_t code;
};

// A null oid skips the loop and ends in the same exception as an unknown one, with no identifier
// in its text.
int32_t byOid(const OidCode* table, size_t n, const char* oid, const char* function) {
    for (size_t i = 0; oid && i < n; ++i)
        if (std::strcmp(table[i].oid, oid) == 0) return table[i].code;
    throw UnsupportedAlgException(String(u"oid ") + String(oid ? oid : ""), u"CAPI", String(function),
                                  KORVATH_CRYPTO_WHERE);
}

[[noreturn]] void unsupported(int32_t alg, const char* function) {
    throw UnsupportedAlgException(u"alg", alg, u"CAPI", String(function), KORVATH_CRYPTO_WHERE);
}

[[noreturn]] void invalid(const char16_t* what, const char* function) {
    throw InvalidArgumentException(what, u"CAPI", String(function), KORVATH_CRYPTO_WHERE);
}

// Writes the low byte first whatever the host's byte order: 0x0102 becomes 02 01 00 00.
void putU32(ByteBuffer& out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    out.append(b, 4);
}

// Reads a little-endian u32 at `pos`; false when the buffer ends first.
bool getU32(const ByteBuffer& in, size_t& pos, uint32_t& v) {
    // `pos` must not lie past the end, or the unsigned subtraction would wrap and let the read
    // through. The caller keeps to this by checking each announced length before it advances.
    if (in.size() < 0 || static_cast<size_t>(in.size()) - pos < 4) return false;
    const uint8_t* p = in.data() + pos;
    // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 does
    // not fit a signed int.
    v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    pos += 4;
    return true;
}
}  // namespace

// Returns instead of throwing, even on null, so the caller has to handle 0 itself.
int32_t contentTypeFromOID(const char* oid) {
    static const OidCode kTable[] = {{"1.2.840.113549.1.7.1", 1}, {"1.2.840.113549.1.7.2", 2},
                                     {"1.2.840.113549.1.7.3", 3}, {"1.2.840.113549.1.7.4", 4},
                                     {"1.2.840.113549.1.7.5", 5}, {"1.2.840.113549.1.7.6", 6}};
    for (const auto& e : kTable)
        if (oid && std::strcmp(e.oid, oid) == 0) return e.code;
    return 0;
}

// Several identifiers share a code, so a round trip can change the text: 1.3.14.3.2.22 gives 1,
// and asymKeyAlgToOID(1) gives 1.2.840.113549.1.1.1.
int32_t oIDToAsymKeyAlg(const char* oid) {
    static const OidCode kTable[] = {{"1.2.840.113549.1.1.1", 1}, {"1.3.14.3.2.11", 1}, {"1.3.14.3.2.22", 1},
                                     {"1.2.840.10040.4.1", 2},    {"1.3.14.3.2.12", 2}};
    return byOid(kTable, std::size(kTable), oid, "CAPIMisc::oIDToAsymKeyAlg");
}

int32_t oIDToSigAlg(const char* oid) {
    static const OidCode kTable[] = {
        {"1.2.840.113549.1.1.5", 1}, {"1.3.14.3.2.15", 1},         {"1.3.14.3.2.29", 1},
        {"1.2.840.113549.1.1.4", 3}, {"1.3.14.3.2.3", 3},          {"1.2.840.10040.4.3", 2},
        {"1.3.14.3.2.13", 2},        {"1.3.14.3.2.27", 2},         {"1.2.840.113549.1.1.11", 5},
        {"1.2.840.113549.1.1.12", 6}, {"1.2.840.113549.1.1.13", 7}};
    return byOid(kTable, std::size(kTable), oid, "CAPIMisc::oIDToSigAlg");
}

int32_t oIDToHashAlg(const char* oid) {
    static const OidCode kTable[] = {{"1.2.840.113549.2.5", 2},     {"1.3.14.3.2.18", 1},
                                     {"1.3.14.3.2.26", 1},          {"2.16.840.1.101.3.4.2.1", 5},
                                     {"2.16.840.1.101.3.4.2.2", 6}, {"2.16.840.1.101.3.4.2.3", 7}};
    return byOid(kTable, std::size(kTable), oid, "CAPIMisc::oIDToHashAlg");
}

const char* asymKeyAlgToOID(int32_t alg) {
    switch (alg) {
    case 0:
    case 1: return "1.2.840.113549.1.1.1";
    case 2: return "1.2.840.10040.4.1";
    default: unsupported(alg, "CAPIMisc::asymKeyAlgToOID");
    }
}

const char* sigAlgToOID(int32_t alg) {
    switch (alg) {
    case 0:
    case 1: return "1.2.840.113549.1.1.5";
    case 2: return "1.2.840.10040.4.3";
    case 5: return "1.2.840.113549.1.1.11";
    case 6: return "1.2.840.113549.1.1.12";
    case 7: return "1.2.840.113549.1.1.13";
    default: unsupported(alg, "CAPIMisc::sigAlgToOID");
    }
}

pc::ALG_ID hashAlgToCAPIAlgId(int32_t alg) {
    switch (alg) {
    case 0:
    case 1: return pc::CALG_SHA1;
    case 2: return pc::CALG_MD5;
    case 5: return pc::CALG_SHA_256;
    case 6: return pc::CALG_SHA_384;
    case 7: return pc::CALG_SHA_512;
    default: unsupported(alg, "CAPIMisc::hashAlgToCAPIAlgId");
    }
}

// Codes 0 and 1 part ways here, while asymKeyAlgToOID treats them alike: the default gets
// PROV_RSA_FULL, an explicit 1 gets PROV_RSA_AES.
uint32_t asymKeyAlgToProviderType(int32_t alg) {
    switch (alg) {
    case 0: return pc::PROV_RSA_FULL;
    case 1: return pc::PROV_RSA_AES;
    case 2: return pc::PROV_DSS;
    default: unsupported(alg, "CAPIMisc::asymKeyAlgToProviderType");
    }
}

void getKeyAndProviderTypeFromRawPrivKey(const ByteBuffer& blob, int32_t* keySpec, uint32_t* providerType) {
    // With nothing to fill in, the blob is not looked at, so even a short one passes.
    if (!keySpec && !providerType) return;
    if (blob.size() < 8) invalid(u"pubKey.aiKeyAlg", "CAPIMisc::getKeyAndProviderTypeFromRawPrivKey");
    // The algorithm id sits in bytes 4 to 7, low byte first, hence the minimum of 8: 00 24 00 00
    // reads as 0x2400.
    const uint8_t* p = blob.data() + 4;
    const uint32_t alg = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    int32_t spec;
    uint32_t type;
    switch (alg) {
    case pc::CALG_DSS_SIGN: type = pc::PROV_DSS; spec = pc::AT_SIGNATURE; break;
    case pc::CALG_RSA_SIGN: type = pc::PROV_RSA_AES; spec = pc::AT_SIGNATURE; break;
    case pc::CALG_RSA_KEYX: type = pc::PROV_RSA_AES; spec = pc::AT_KEYEXCHANGE; break;
    default: invalid(u"pubKey.aiKeyAlg", "CAPIMisc::getKeyAndProviderTypeFromRawPrivKey");
    }
    // Written after the switch has accepted the algorithm, so a throw leaves both outputs as they
    // were.
    if (keySpec) *keySpec = spec;
    if (providerType) *providerType = type;
}

void serializePubKeyInfo(const pc::CERT_PUBLIC_KEY_INFO* info, ByteBuffer* out) {
    if (!info) invalid(u"pPublicKeyInfo", "CAPIMisc::serializePubKeyInfo");
    if (!out) invalid(u"buffer", "CAPIMisc::serializePubKeyInfo");
    const std::string& oid = info->algorithm.oid;
    // The + 1 takes in the terminating NUL, by which the reader finds the end of the OID. An OID
    // "1.2.3" without parameters and with 3 key bytes takes 6 + 4 + 0 + 4 + 3 + 4 = 21 bytes. They
    // are appended, while deserializePubKeyInfo starts reading at byte 0.
    out->append(oid.c_str(), static_cast<int>(oid.size() + 1));
    putU32(*out, static_cast<uint32_t>(info->algorithm.parameters.size()));
    out->append(info->algorithm.parameters.data(), static_cast<int>(info->algorithm.parameters.size()));
    putU32(*out, static_cast<uint32_t>(info->publicKey.data.size()));
    out->append(info->publicKey.data.data(), static_cast<int>(info->publicKey.data.size()));
    putU32(*out, info->publicKey.unusedBits);
}

void deserializePubKeyInfo(const ByteBuffer& flat, pc::CERT_PUBLIC_KEY_INFO* info) {
    constexpr const char* kWhere = "CAPIMisc::deserializePubKeyInfo";
    if (!info) invalid(u"pPublicKeyInfo", kWhere);
    const size_t size = static_cast<size_t>(flat.size());
    const uint8_t* data = flat.data();
    const void* nul = size ? std::memchr(data, 0, size) : nullptr;
    if (!nul) invalid(u"buffer", kWhere);
    size_t pos = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) + 1;
    // Filled on the side and moved to `info` at the very end, so a malformed buffer leaves the
    // caller's structure untouched.
    pc::CERT_PUBLIC_KEY_INFO result;
    result.algorithm.oid.assign(reinterpret_cast<const char*>(data));
    uint32_t n = 0;
    // Comparing n with what is left, rather than pos + n with size, cannot overflow: with 10 bytes
    // left, n = 10 passes and 11 throws.
    if (!getU32(flat, pos, n) || n > size - pos) invalid(u"buffer", kWhere);
    result.algorithm.parameters.assign(data + pos, data + pos + n);
    pos += n;
    if (!getU32(flat, pos, n) || n > size - pos) invalid(u"buffer", kWhere);
    result.publicKey.data.assign(data + pos, data + pos + n);
    pos += n;
    // Unused bits belong to the last key byte, so 7 is the most there can be. Bytes after this
    // field are not looked at.
    if (!getU32(flat, pos, n) || n > 7) invalid(u"buffer", kWhere);
    result.publicKey.unusedBits = n;
    *info = std::move(result);
}

}  // namespace Korvath::Crypto::CAPIMisc
