/*
 * Checks the static helpers that translate between object identifiers, the framework's own
 * algorithm codes and CryptoAPI numbers, then those that read raw key headers and flatten public
 * key data. The mapping tests walk tables of rows in which a marker value means "unsupported", and
 * two shared helpers check what the exception says in that case. The remaining tests feed byte
 * buffers that are well formed, cut short or altered, and expect either the exact values back or
 * an argument error. Nothing is shared between the tests, so their order doesn't matter.
 */
#include <functional>
#include <iterator>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
namespace pc = platform::crypt;

// Every row of the mapping tables; an unknown input keeps its code (codes) or names the identifier.
void expectUnsupportedCode(const std::function<void()>& call, int32_t code) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const UnsupportedAlgException& e) {
        EXPECT_EQ(e.algorithm(), code);
        EXPECT_NE(ansiOf(e.description()).find("alg"), std::string::npos);
    }
}

// An identifier has no code to report, so the exception carries -1 and names the identifier in its
// text.
void expectUnsupportedOid(const std::function<void()>& call, const std::string& oid) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const UnsupportedAlgException& e) {
        EXPECT_EQ(e.algorithm(), -1);
        EXPECT_NE(ansiOf(e.description()).find("oid " + oid), std::string::npos);
    }
}

TEST(CapiMiscTest, IdentifiersToCodes) {
    struct Row {
        const char* oid;
        int32_t value;   // -1: unsupported (0 for content types)
    };
    // Unknown content types give 0 instead of an exception, even for the empty string. That is why
    // this table has its own loop and is not among those below.
    const Row contentTypes[] = {{"1.2.840.113549.1.7.1", 1}, {"1.2.840.113549.1.7.2", 2}, {"1.2.840.113549.1.7.3", 3},
                                {"1.2.840.113549.1.7.4", 4}, {"1.2.840.113549.1.7.5", 5}, {"1.2.840.113549.1.7.6", 6},
                                {"1.2.840.113549.1.7.7", 0}, {"9.9.9", 0},                {"", 0}};
    for (const Row& r : contentTypes) EXPECT_EQ(CAPIMisc::contentTypeFromOID(r.oid), r.value) << r.oid;
    // Several identifiers share one code, since older ones are still accepted. The last row is the
    // first one cut short and must fail, which rules out matching by prefix.
    const Row keyAlgs[] = {{"1.2.840.113549.1.1.1", 1}, {"1.3.14.3.2.11", 1}, {"1.3.14.3.2.22", 1},
                           {"1.2.840.10040.4.1", 2},    {"1.3.14.3.2.12", 2}, {"1.2.840.10045.2.1", -1},
                           {"1.2.840.113549.1.1", -1}};
    const Row sigAlgs[] = {{"1.2.840.113549.1.1.5", 1},  {"1.3.14.3.2.15", 1},         {"1.3.14.3.2.29", 1},
                           {"1.2.840.113549.1.1.4", 3},  {"1.3.14.3.2.3", 3},          {"1.2.840.10040.4.3", 2},
                           {"1.3.14.3.2.13", 2},         {"1.3.14.3.2.27", 2},         {"1.2.840.113549.1.1.11", 5},
                           {"1.2.840.113549.1.1.12", 6}, {"1.2.840.113549.1.1.13", 7}, {"1.2.840.113549.1.1.10", -1}};
    const Row hashAlgs[] = {{"1.2.840.113549.2.5", 2},     {"1.3.14.3.2.18", 1},          {"1.3.14.3.2.26", 1},
                            {"2.16.840.1.101.3.4.2.1", 5}, {"2.16.840.1.101.3.4.2.2", 6}, {"2.16.840.1.101.3.4.2.3", 7},
                            {"1.2.840.113549.2.2", -1},    {"2.16.840.1.101.3.4.2.4", -1}};
    // The three mappings have the same signature, so one loop can drive them through a function
    // pointer. The count travels with the rows because a pointer no longer knows the array's
    // length.
    const struct {
        const char* name;
        const Row* rows;
        size_t count;
        int32_t (*map)(const char*);
    } tables[] = {{"oIDToAsymKeyAlg", keyAlgs, std::size(keyAlgs), CAPIMisc::oIDToAsymKeyAlg},
                  {"oIDToSigAlg", sigAlgs, std::size(sigAlgs), CAPIMisc::oIDToSigAlg},
                  {"oIDToHashAlg", hashAlgs, std::size(hashAlgs), CAPIMisc::oIDToHashAlg}};
    for (const auto& t : tables) {
        for (size_t i = 0; i < t.count; ++i) {
            const Row& r = t.rows[i];
            SCOPED_TRACE(std::string(t.name) + " " + r.oid);
            if (r.value >= 0) {
                EXPECT_EQ(t.map(r.oid), r.value);
            } else {
                // The result is dropped on purpose: only the exception matters for an unsupported
                // row.
                expectUnsupportedOid([&] { t.map(r.oid); }, r.oid);
            }
        }
    }
}

// The reverse direction is not an exact inverse. Code 0 is accepted and treated like 1, and
// signature code 3, which oIDToSigAlg can return, has no identifier here and is refused.
TEST(CapiMiscTest, CodesToIdentifiersAndCryptoApi) {
    struct OidRow {
        int32_t code;
        const char* oid;   // null: unsupported
    };
    // Both ends are probed: 3 lies just past the last known code, and -1 would index before the
    // start of a plain table lookup.
    const OidRow keyAlgs[] = {{0, "1.2.840.113549.1.1.1"}, {1, "1.2.840.113549.1.1.1"}, {2, "1.2.840.10040.4.1"},
                              {3, nullptr}, {-1, nullptr}};
    for (const OidRow& r : keyAlgs) {
        SCOPED_TRACE(testing::Message() << "asymKeyAlgToOID " << r.code);
        if (r.oid) {
            EXPECT_STREQ(CAPIMisc::asymKeyAlgToOID(r.code), r.oid);
        } else {
            expectUnsupportedCode([&] { CAPIMisc::asymKeyAlgToOID(r.code); }, r.code);
        }
    }
    const OidRow sigAlgs[] = {{0, "1.2.840.113549.1.1.5"},  {1, "1.2.840.113549.1.1.5"},  {2, "1.2.840.10040.4.3"},
                              {5, "1.2.840.113549.1.1.11"}, {6, "1.2.840.113549.1.1.12"}, {7, "1.2.840.113549.1.1.13"},
                              {3, nullptr},                 {4, nullptr},                 {8, nullptr}};
    for (const OidRow& r : sigAlgs) {
        SCOPED_TRACE(testing::Message() << "sigAlgToOID " << r.code);
        if (r.oid) {
            EXPECT_STREQ(CAPIMisc::sigAlgToOID(r.code), r.oid);
        } else {
            expectUnsupportedCode([&] { CAPIMisc::sigAlgToOID(r.code); }, r.code);
        }
    }
    // The value is 64 bits wide so that -1 can mark an unsupported row without clashing with an
    // unsigned 32-bit result.
    struct NumberRow {
        int32_t code;
        int64_t value;   // -1: unsupported
    };
    // The codes have a gap: 3 and 4 are refused between the supported 2 and 5, so a plain range
    // check would not be enough.
    const NumberRow hashIds[] = {{0, 0x8004}, {1, 0x8004}, {2, 0x8003}, {5, 0x800C}, {6, 0x800D},
                                 {7, 0x800E}, {3, -1},     {4, -1},     {8, -1}};
    for (const NumberRow& r : hashIds) {
        SCOPED_TRACE(testing::Message() << "hashAlgToCAPIAlgId " << r.code);
        if (r.value >= 0) {
            EXPECT_EQ(static_cast<int64_t>(CAPIMisc::hashAlgToCAPIAlgId(r.code)), r.value);
        } else {
            expectUnsupportedCode([&] { CAPIMisc::hashAlgToCAPIAlgId(r.code); }, r.code);
        }
    }
    const NumberRow providerTypes[] = {{0, 1}, {1, 24}, {2, 3}, {3, -1}};
    for (const NumberRow& r : providerTypes) {
        SCOPED_TRACE(testing::Message() << "asymKeyAlgToProviderType " << r.code);
        if (r.value >= 0) {
            EXPECT_EQ(static_cast<int64_t>(CAPIMisc::asymKeyAlgToProviderType(r.code)), r.value);
        } else {
            expectUnsupportedCode([&] { CAPIMisc::asymKeyAlgToProviderType(r.code); }, r.code);
        }
    }
}

// The algorithm in a raw key's header decides both the key spec and the provider type. 0x2200 and
// 0x2400 share spec 2 but need types 3 and 24, so neither output follows from the other.
TEST(CapiMiscTest, RawKeyHeader) {
    struct Row {
        uint32_t alg;
        int32_t spec;   // 0: refused
        uint32_t type;
    } const rows[] = {{0x2200, 2, 3}, {0x2400, 2, 24}, {0xA400, 1, 24}, {0x6601, 0, 0}, {0xAA03, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.alg);
        // The algorithm is stored low byte first at bytes 4 and 5: 0xA400 becomes 00 A4. Eight
        // bytes of header are enough, as no key material is looked at.
        const uint8_t header[] = {7, 2, 0, 0, static_cast<uint8_t>(r.alg), static_cast<uint8_t>(r.alg >> 8), 0, 0};
        int32_t spec = -1;
        uint32_t type = 0;
        if (r.spec) {
            CAPIMisc::getKeyAndProviderTypeFromRawPrivKey(ByteBuffer(header, 8), &spec, &type);
            EXPECT_EQ(spec, r.spec);
            EXPECT_EQ(type, r.type);
        } else {
            // The type output is null here: either output may be left out, and a refused algorithm
            // still throws.
            EXPECT_THROW(CAPIMisc::getKeyAndProviderTypeFromRawPrivKey(ByteBuffer(header, 8), &spec, nullptr),
                         InvalidArgumentException);
        }
    }
    const uint8_t keyx[] = {7, 2, 0, 0, 0x00, 0xA4, 0, 0};
    int32_t spec = 0;
    // The algorithm is a valid one and lies fully within the six bytes passed, so it is the short
    // header alone that is refused.
    EXPECT_THROW(CAPIMisc::getKeyAndProviderTypeFromRawPrivKey(ByteBuffer(keyx, 6), &spec, nullptr), InvalidArgumentException);
    // Neither output wanted: nothing is read.
    EXPECT_NO_THROW(CAPIMisc::getKeyAndProviderTypeFromRawPrivKey(ByteBuffer(), nullptr, nullptr));
}

// Flattens a key without algorithm parameters and reads it back. The empty parameters must come
// back empty, and a null source is an argument error.
TEST(CapiMiscTest, PublicKeyInfoRoundTrip) {
    pc::CERT_PUBLIC_KEY_INFO info;
    info.algorithm.oid = "1.2.840.113549.1.1.1";
    info.publicKey.data = {0x30, 0x03, 0x02, 0x01, 0x05};
    ByteBuffer flat;
    CAPIMisc::serializePubKeyInfo(&info, &flat);
    pc::CERT_PUBLIC_KEY_INFO back;
    CAPIMisc::deserializePubKeyInfo(flat, &back);
    EXPECT_EQ(back.algorithm.oid, info.algorithm.oid);
    EXPECT_TRUE(back.algorithm.parameters.empty());
    EXPECT_EQ(back.publicKey.data, info.publicKey.data);
    EXPECT_THROW(CAPIMisc::serializePubKeyInfo(nullptr, &flat), InvalidArgumentException);
}

// Damages one valid flat buffer in several ways, and each result must be refused instead of being
// read past its end.
TEST(CapiMiscTest, HostileFlatPublicKeyInfo) {
    pc::CERT_PUBLIC_KEY_INFO info;
    info.algorithm.oid = "1.2.3";
    // Parameters are present here, unlike in the round trip, so that their length field and
    // content can be damaged too.
    info.algorithm.parameters = {0x05, 0x00};
    info.publicKey.data = std::vector<uint8_t>(40, 0xAB);
    ByteBuffer good;
    CAPIMisc::serializePubKeyInfo(&info, &good);
    struct Case {
        const char* name;
        ByteBuffer bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", ByteBuffer()});
    // The identifier is stored as text with a closing zero byte. These five characters lack it, so
    // a search for the end must stop at the buffer's size.
    cases.push_back({"no terminator", ByteBuffer("1.2.3", 5)});
    // "1.2.3" and its zero byte take bytes 0 to 5. A cut at 6 leaves nothing after them, a cut at
    // 9 falls inside the parameter length at bytes 6 to 9, and the last cut drops just the final
    // byte.
    for (int cut : {6, 9, 12, 20, good.size() - 1}) cases.push_back({"truncated", ByteBuffer(good.data(), cut)});
    // Works on a separate buffer, as good is needed intact for the check at the end.
    ByteBuffer huge(good.data(), good.size());
    *huge[6] = 0xFF, *huge[7] = 0xFF, *huge[8] = 0xFF, *huge[9] = 0x7F;   // parameter length 2 GiB
    cases.push_back({"huge length", huge});
    // The count of unused bits in the last key byte is stored at the end of the buffer and may be
    // 0 to 7, so 9 is impossible.
    ByteBuffer bits(good.data(), good.size());
    *bits[bits.size() - 4] = 9;   // more unused bits than a byte has
    cases.push_back({"unused bits", bits});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pc::CERT_PUBLIC_KEY_INFO out;
        EXPECT_THROW(CAPIMisc::deserializePubKeyInfo(c.bytes, &out), InvalidArgumentException);
    }
    // The undamaged buffer must still be accepted, which shows that the refusals above come from
    // the damage and not from the starting data.
    pc::CERT_PUBLIC_KEY_INFO out;
    EXPECT_NO_THROW(CAPIMisc::deserializePubKeyInfo(good, &out));
}

}  // namespace
}  // namespace cryptotest
