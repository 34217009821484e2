/*
 * Exercises the FIPS settings by writing registry values and then reading them through
 * FipsSettings::getInstance. The settings are read once and kept, so a test that changes a value
 * has to call resetForTesting before the change can be seen. Bad values are treated in two ways:
 * an unusable minimum key length falls back to the default, while an unusable compliance value
 * throws and leaves everything refused.
 */
#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/crypto/FipsSettings.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
namespace reg = platform;

constexpr const char* kFips = "SOFTWARE\\Meridane\\Quillet\\Fips";

class FipsSettingsTest : public CryptoTest {
protected:
    void SetUp() override {
        CryptoTest::SetUp();
        FipsSettings::resetForTesting();
    }
    // The order mirrors SetUp: the cached settings go first, then the base fixture cleans up.
    // Otherwise settings read in one test would still answer in the next.
    void TearDown() override {
        FipsSettings::resetForTesting();
        CryptoTest::TearDown();
    }
    // Type and bytes are taken as they are, so a test can store a wrong type or a text without its
    // terminator. Creating the key also opens it if it exists, so repeated calls work.
    static void set(const char* name, platform::DWORD type, const std::string& bytes) {
        reg::HKEY key = nullptr;
        ASSERT_EQ(reg::RegCreateKeyExA(reg::HKEY_LOCAL_MACHINE, kFips, 0, nullptr, 0, reg::KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
        ASSERT_EQ(reg::RegSetValueExA(key, name, 0, type, reinterpret_cast<const platform::BYTE*>(bytes.data()),
                                      static_cast<platform::DWORD>(bytes.size())), 0);
        reg::RegCloseKey(key);
    }
    // The terminator is added as a one-character string, since appending the literal "\0" would
    // add nothing.
    static void setText(const char* name, const std::string& text) { set(name, reg::REG_SZ, text + std::string(1, '\0')); }
};

TEST_F(FipsSettingsTest, NoKeyGivesTheDefaults) {
    const FipsSettings& f = FipsSettings::getInstance();
    EXPECT_TRUE(f.isComplianceRequired());
    EXPECT_EQ(f.minRsaKeyLength(), 2048);
    EXPECT_TRUE(f.isSigAllowed("HashSHA256", "AsymKeyRSA", 2048));
    // SHA-1 is refused although the key is long enough, so the hash and the key length are judged
    // separately.
    EXPECT_FALSE(f.isSigAllowed("HashSHA1", "AsymKeyRSA", 2048));
    EXPECT_FALSE(f.isSigAllowed("HashSHA256", "AsymKeyDSA", 1024));
    EXPECT_FALSE(f.isAllowed("AsymKeyECDSA"));
    // An unknown name asked about is simply not allowed, whereas the static mappings below throw
    // for a combination they do not have.
    EXPECT_FALSE(f.isAllowed("NoSuchName"));
    EXPECT_THROW(FipsSettings::hashAndAsymToSigFipsAlg("HashMD2", "AsymKeyRSA"), UnsupportedAlgException);
    EXPECT_THROW(FipsSettings::hashAlgToFipsAlg(4), UnsupportedAlgException);
    EXPECT_EQ(FipsSettings::sigAlgToFipsAlg(5), "SigRSAwithSHA256");
}

// The strings are built with explicit lengths to keep their null bytes. The dword row holds 1024
// in little-endian form, yet gives 2048 because the value is not a text. The last row has no
// terminator, so the stored size must end the number.
TEST_F(FipsSettingsTest, MinimumKeyLengthValues) {
    struct Case {
        const char* name;
        platform::DWORD type;
        std::string bytes;
        int32_t minimum;
    } const cases[] = {
        {"1024", reg::REG_SZ, std::string("1024\0", 5), 1024},
        {"negative", reg::REG_SZ, std::string("-5\0", 3), 2048},
        {"not a number", reg::REG_SZ, std::string("abc\0", 4), 2048},
        {"dword", 4, std::string("\x00\x04\x00\x00", 4), 2048},
        {"size ends the text", reg::REG_SZ, std::string("1024", 4), 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("minRSAKeyLength", c.type, c.bytes);
        FipsSettings::resetForTesting();
        const FipsSettings& f = FipsSettings::getInstance();
        EXPECT_EQ(f.minRsaKeyLength(), c.minimum);
        // The minimum itself is allowed: with 1024 set, 1024 passes and 1023 does not.
        EXPECT_EQ(f.isKeyLengthAllowed("SigRSAwithSHA256", c.minimum), true);
        EXPECT_EQ(f.isKeyLengthAllowed("SigRSAwithSHA256", c.minimum - 1), false);
    }
}

TEST_F(FipsSettingsTest, ComplianceValueOfTheWrongTypeFailsOnceThenRefusesAll) {
    set("ComplianceRequired", 4, std::string("\x01\x00\x00\x00", 4));
    // The first call throws, but the second returns an instance that requires compliance and
    // allows nothing, not even SHA-256. A caller that swallows the exception therefore does not
    // end up with looser settings.
    EXPECT_THROW(FipsSettings::getInstance(), FipsSettingsException);
    const FipsSettings& f = FipsSettings::getInstance();
    EXPECT_TRUE(f.isComplianceRequired());
    EXPECT_FALSE(f.isAllowed("HashSHA256"));
}

TEST_F(FipsSettingsTest, LongTextKeepsTheTypeCheck) {
    // Longer than the first buffer: the second query must still be a text.
    set("ComplianceRequired", 3, std::string(2000, '1'));
    EXPECT_THROW(FipsSettings::getInstance(), FipsSettingsException);
    // Without this reset the refusing instance from the failed read would be returned, and the
    // corrected value would never be read.
    FipsSettings::resetForTesting();
    setText("ComplianceRequired", "1");
    EXPECT_NO_THROW(FipsSettings::getInstance());
    RegistryValueReader reader;
    String text;
    set("Long", reg::REG_SZ, std::string(1500, '7') + std::string(1, '\0'));
    ASSERT_TRUE(reader.readString(reg::HKEY_LOCAL_MACHINE, kFips, "Long", text));
    // 1501 bytes are stored, and the terminator is not counted in the length.
    EXPECT_EQ(text.length(), 1500);
}

}  // namespace
}  // namespace cryptotest
