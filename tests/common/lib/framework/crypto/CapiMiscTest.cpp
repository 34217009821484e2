#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIMisc.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
namespace pc = platform::crypt;

TEST(CapiMiscTest, MappingsBothWays) {
    EXPECT_EQ(CAPIMisc::oIDToSigAlg("1.2.840.113549.1.1.11"), 5);
    EXPECT_STREQ(CAPIMisc::sigAlgToOID(5), "1.2.840.113549.1.1.11");
    EXPECT_EQ(CAPIMisc::hashAlgToCAPIAlgId(0), CAPIMisc::hashAlgToCAPIAlgId(1));
    EXPECT_EQ(CAPIMisc::contentTypeFromOID("9.9.9"), 0);
    EXPECT_EQ(CAPIMisc::contentTypeFromOID("1.2.840.113549.1.7.2"), 2);
    EXPECT_EQ(CAPIMisc::oIDToHashAlg("2.16.840.1.101.3.4.2.3"), 7);
    EXPECT_EQ(CAPIMisc::asymKeyAlgToProviderType(2), 3u);
    try {
        CAPIMisc::sigAlgToOID(3);
        ADD_FAILURE();
    } catch (const UnsupportedAlgException& e) {
        EXPECT_EQ(e.algorithm(), 3);
    }
    try {
        CAPIMisc::oIDToAsymKeyAlg("1.2.840.10045.2.1");
        ADD_FAILURE();
    } catch (const UnsupportedAlgException& e) {
        EXPECT_EQ(e.algorithm(), -1);
        EXPECT_NE(ansiOf(e.description()).find("oid 1.2.840.10045.2.1"), std::string::npos);
    }
}

TEST(CapiMiscTest, RawKeyHeader) {
    const uint8_t keyx[] = {7, 2, 0, 0, 0x00, 0xA4, 0, 0};
    int32_t spec = 0;
    uint32_t type = 0;
    CAPIMisc::getKeyAndProviderTypeFromRawPrivKey(ByteBuffer(keyx, 8), &spec, &type);
    EXPECT_EQ(spec, 1);
    EXPECT_EQ(type, 24u);
    const uint8_t other[] = {7, 2, 0, 0, 0x01, 0x66, 0, 0};
    EXPECT_THROW(CAPIMisc::getKeyAndProviderTypeFromRawPrivKey(ByteBuffer(other, 8), &spec, nullptr), InvalidArgumentException);
    EXPECT_THROW(CAPIMisc::getKeyAndProviderTypeFromRawPrivKey(ByteBuffer(keyx, 6), &spec, nullptr), InvalidArgumentException);
}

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

TEST(CapiMiscTest, HostileFlatPublicKeyInfo) {
    pc::CERT_PUBLIC_KEY_INFO info;
    info.algorithm.oid = "1.2.3";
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
    cases.push_back({"no terminator", ByteBuffer("1.2.3", 5)});
    for (int cut : {6, 9, 12, 20, good.size() - 1}) cases.push_back({"truncated", ByteBuffer(good.data(), cut)});
    ByteBuffer huge(good.data(), good.size());
    *huge[6] = 0xFF, *huge[7] = 0xFF, *huge[8] = 0xFF, *huge[9] = 0x7F;   // parameter length 2 GiB
    cases.push_back({"huge length", huge});
    ByteBuffer bits(good.data(), good.size());
    *bits[bits.size() - 4] = 9;   // more unused bits than a byte has
    cases.push_back({"unused bits", bits});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pc::CERT_PUBLIC_KEY_INFO out;
        EXPECT_THROW(CAPIMisc::deserializePubKeyInfo(c.bytes, &out), InvalidArgumentException);
    }
    pc::CERT_PUBLIC_KEY_INFO out;
    EXPECT_NO_THROW(CAPIMisc::deserializePubKeyInfo(good, &out));
}

}  // namespace
}  // namespace cryptotest
