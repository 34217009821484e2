/*
 * Checks nbcDecodeAndValidateSetting against settings that are built and signed on the spot.
 * Helpers lay out a two-byte length, the signature and the signed data (expiry, then value), and
 * the table rows supply the encoded text, intact or damaged. One parameterised test passes that
 * text with the signer's certificate under a pinned clock, then compares the result code, the
 * output string and the captured log. Keys and certificate come from the same lazily built PKI, so
 * an undamaged signature matches.
 */
#include <gtest/gtest.h>

#include <functional>

#include "project/xol/control/nativebridgecrypto/SignedSetting.h"
#include "tests/project/xol/control/nativebridgecrypto/LogCapture.h"
#include "tests/project/xol/control/nativebridgecrypto/PinnedClock.h"
#include "tests/support/pki/TestPki.h"

namespace {
namespace pki = testsupport::pki;

// Shared by the PKI and the pinned clock, so expiries can be written as offsets from it.
constexpr int64_t kNow = 1750000000;

// Built on first use and kept for the whole run. Rebuilding it per call could pair a signature
// with a different signer's certificate.
pki::TestPki& testPki() {
    static pki::TestPki p("http://127.0.0.1:9", kNow);
    return p;
}

pki::Bytes sign(const pki::Key& key, const pki::Bytes& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t n = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    // With a null buffer this only reports the largest possible size. The second call signs and
    // sets n to the real length, which can be shorter for some key types, hence the resize.
    EVP_DigestSign(ctx.get(), nullptr, &n, data.data(), data.size());
    pki::Bytes sig(n);
    EVP_DigestSign(ctx.get(), sig.data(), &n, data.data(), data.size());
    sig.resize(n);
    return sig;
}

// Least significant byte first: 258 gives 02 01 and six zero bytes. The unsigned cast keeps the
// shift well defined for negative values.
pki::Bytes le64(int64_t v) {
    pki::Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i)));
    return out;
}

// The raw bytes of a setting: L, signature, signed data.
pki::Bytes assemble(const pki::Bytes& signature, const pki::Bytes& signedData, size_t lengthField) {
    pki::Bytes out{static_cast<unsigned char>(lengthField & 0xFF), static_cast<unsigned char>(lengthField >> 8)};
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), signedData.begin(), signedData.end());
    return out;
}

// The signature covers expiry and value but not the length field in front of it.
pki::Bytes setting(int64_t expiry, const std::string& value) {
    pki::Bytes data = le64(expiry);
    data.insert(data.end(), value.begin(), value.end());
    pki::Bytes sig = sign(testPki().cdutSigner.key, data);
    return assemble(sig, data, sig.size());
}

struct SettingCase {
    // Becomes part of the gtest name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    // A function rather than a string, so keys and signatures are made when the test runs, not
    // while the table is registered.
    std::function<std::string()> encoded;
    int result;
    std::string value;     // after the call ("keep" when untouched)
    std::string logLine;   // level-1 line expected
};

class SignedSettingTable : public testing::TestWithParam<SettingCase> {};

TEST_P(SignedSettingTable, DecodesChecksAndRefuses) {
    nbctest::PinnedClock clock(kNow);
    nbctest::LogCapture log;
    std::string value = "keep";
    pki::Bytes cert = pki::certDer(testPki().cdutSigner.cert.get());
    EXPECT_EQ(nbcDecodeAndValidateSetting(GetParam().encoded(), cert, value), GetParam().result);
    EXPECT_EQ(value, GetParam().value);
    // An empty logLine skips this check; it does not assert that nothing was logged.
    if (!GetParam().logLine.empty()) {
        EXPECT_TRUE(log.contains(1, "| NB CRYPTO | " + GetParam().logLine)) << GetParam().logLine;
    }
    EXPECT_TRUE(log.contains(4, "| NB CRYPTO | nbcDecodeAndValidateSetting -->\n"));
    EXPECT_TRUE(log.contains(4, "| NB CRYPTO | nbcDecodeAndValidateSetting <--\n"));
}

const char* kExpired = "The signed environment variable has expired.\n";
const char* kInvalid = "Invalid signed setting signature.\n";

// The rows fix the expiry boundary: an expiry equal to kNow passes, while kNow - 1 is refused.
// INT64_MIN + 5 must also count as expired, although subtracting kNow from it would overflow.
INSTANTIATE_TEST_SUITE_P(
    Table, SignedSettingTable,
    testing::Values(
        SettingCase{"Valid", [] { return pki::base64(setting(kNow + 3600, "https://cdut.test/a;b")); }, 0, "https://cdut.test/a;b", ""},
        SettingCase{"ValidWithLineBreaks",
                    [] {
                        std::string text = pki::base64(setting(kNow + 1, "1"));
                        // Offset 10 falls inside a four-character base64 group, so whitespace must
                        // be skipped even there.
                        return text.substr(0, 10) + "\r\n\t " + text.substr(10);
                    },
                    0, "1", ""},
        SettingCase{"ExpiresThisSecond", [] { return pki::base64(setting(kNow, "1")); }, 0, "1", ""},
        SettingCase{"ExpiredASecondAgo", [] { return pki::base64(setting(kNow - 1, "1")); }, -1, "keep", kExpired},
        SettingCase{"NegativeExpiry", [] { return pki::base64(setting(INT64_MIN + 5, "1")); }, -1, "keep", kExpired},
        SettingCase{"EmptyValue", [] { return pki::base64(setting(kNow + 10, "")); }, 0, "", ""},
        SettingCase{"NotBase64", [] { return std::string("!!!! not base64"); }, -1, "keep",
                    "Error while base64-decode the input parameter, passed to nbcDecodeAndValidateSetting function.\n"},
        SettingCase{"LengthPastTheEnd",
                    [] {
                        pki::Bytes s = setting(kNow + 10, "v");
                        // The little-endian length becomes 0x7FFF, or 32767, far beyond the bytes
                        // that follow.
                        s[0] = 0xFF;
                        s[1] = 0x7F;
                        return pki::base64(s);
                    },
                    -1, "keep", "Failed to validate signed setting signature. Error code: [-1]\n"},
        SettingCase{"ExpiryByteChanged",
                    [] {
                        pki::Bytes s = setting(kNow + 10, "v");
                        // Flipping this bit adds 2^56 to the expiry, so the setting is not expired
                        // and only the signature check can refuse it.
                        s[s.size() - 2] ^= 1;   // the expiry's last byte, just before the one-byte value
                        return pki::base64(s);
                    },
                    -1, "keep", kInvalid},
        SettingCase{"ValueByteChanged",
                    [] {
                        pki::Bytes s = setting(kNow + 10, "value");
                        // Turns "value" into "valuE".
                        s.back() ^= 0x20;
                        return pki::base64(s);
                    },
                    -1, "keep", kInvalid},
        SettingCase{"OneByteOnly", [] { return pki::base64(pki::Bytes{0x05}); }, -1, "keep", ""},
        SettingCase{"SignedDataShorterThanTheExpiry",
                    [] {
                        // Correctly signed, but three bytes cannot hold the eight-byte expiry; the
                        // expected message is the one for a bad signature.
                        pki::Bytes data{1, 2, 3};
                        pki::Bytes sig = sign(testPki().cdutSigner.key, data);
                        return pki::base64(assemble(sig, data, sig.size()));
                    },
                    -1, "keep", kInvalid},
        SettingCase{"SignedByAnotherKey",
                    [] {
                        // No value follows the expiry, which the EmptyValue row shows is
                        // acceptable, so the key is the only reason for refusal.
                        pki::Bytes data = le64(kNow + 10);
                        pki::Bytes sig = sign(testPki().user.key, data);
                        return pki::base64(assemble(sig, data, sig.size()));
                    },
                    -1, "keep", kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
