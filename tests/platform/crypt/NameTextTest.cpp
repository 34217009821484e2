/*
 * Checks the conversion of DER-encoded names to text and back, and the display name taken from a
 * certificate. A table of names fixes order, separators, keys and quoting; the separate tests take
 * up multi-valued RDNs, malformed input, short buffers and the position of a parse error. The
 * round trip passes textToName's result to nameToString, so it builds on the text form that the
 * table fixes.
 */
#include "platform/crypt/NameText.h"
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The text is expected in the order of entries unless type carries the reverse flag.
struct NameCase {
    Entries entries;
    DWORD type;
    std::u16string want;
};

class NameTextTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTextTest, ToText) {
    const Bytes name = ts::nameDer(GetParam().entries);
    EXPECT_EQ(nameToString(name, GetParam().type), GetParam().want);
}

// A comma, a leading blank or a leading # puts the value in quotes, and a quote inside is doubled.
// The simple form drops both keys and quotes, so "Smith, John" there looks like two values. A type
// without a short key is written as its OID with the prefix "OID.".
INSTANTIATE_TEST_SUITE_P(
    Forms, NameTextTest,
    ::testing::Values(
        NameCase{{{"C", "CA"}, {"O", "Org"}, {"CN", "Name"}}, CERT_X500_NAME_STR, u"C=CA, O=Org, CN=Name"},
        NameCase{{{"C", "CA"}, {"O", "Org"}, {"CN", "Name"}}, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
                 u"CN=Name, O=Org, C=CA"},
        NameCase{{{"CN", "Smith, John"}}, CERT_X500_NAME_STR, u"CN=\"Smith, John\""},
        NameCase{{{"CN", "say \"hi\"; now"}}, CERT_X500_NAME_STR, u"CN=\"say \"\"hi\"\"; now\""},
        NameCase{{{"CN", " padded"}}, CERT_X500_NAME_STR, u"CN=\" padded\""},
        NameCase{{{"CN", "a+b=c"}}, CERT_X500_NAME_STR, u"CN=\"a+b=c\""},
        NameCase{{{"CN", "#1"}}, CERT_X500_NAME_STR, u"CN=\"#1\""},
        NameCase{{{"emailAddress", "a@b.c"}, {"L", "Town"}, {"ST", "QC"}, {"OU", "Unit"}}, CERT_X500_NAME_STR,
                 u"E=a@b.c, L=Town, S=QC, OU=Unit"},
        NameCase{{{"1.2.3.4", "odd"}}, CERT_X500_NAME_STR, u"OID.1.2.3.4=odd"},
        NameCase{{{"CN", "Jos\xc3\xa9"}}, CERT_X500_NAME_STR, u"CN=Jos\u00e9"},
        NameCase{{{"C", "CA"}, {"CN", "Smith, John"}}, CERT_SIMPLE_NAME_STR, u"CA, Smith, John"},
        NameCase{{{"C", "CA"}, {"CN", "N"}}, CERT_X500_NAME_STR | CERT_NAME_STR_SEMICOLON_FLAG, u"C=CA; CN=N"}));

TEST(NameText, MultiValuedRdnJoinedWithPlus) {
    X509_NAME* n = X509_NAME_new();
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("A"), -1, -1, 0);
    // The last argument, -1, adds the entry to the previous RDN; 0, as in the call above, starts a
    // new one.
    X509_NAME_add_entry_by_txt(n, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("B"), -1, -1, -1);
    unsigned char* out = nullptr;
    const int len = i2d_X509_NAME(n, &out);
    Bytes der(out, out + len);
    OPENSSL_free(out);
    X509_NAME_free(n);
    const std::u16string text = nameToString(der, CERT_X500_NAME_STR);
    // DER sorts the members of a SET by their encoding, so the order of adding them does not
    // settle the order in the text.
    EXPECT_TRUE(text == u"CN=A + OU=B" || text == u"OU=B + CN=A") << std::string(text.begin(), text.end());
}

TEST(NameText, BadNameGivesEmptyTextAndATerminator) {
    const Bytes junk{0x04, 0x01, 0x00};
    EXPECT_FALSE(nameToText(junk, CERT_X500_NAME_STR));
    // The x shows that the terminator is really written. The returned count includes it, so 1
    // means empty text.
    char16_t buf[8] = {u'x'};
    EXPECT_EQ(CertNameToStrW(kDefaultEncoding, &junk, CERT_X500_NAME_STR, buf, 8), 1u);
    EXPECT_EQ(buf[0], 0);
}

TEST(NameText, NameToStrTwoCallsAndCut) {
    const Bytes name = ts::nameDer({{"CN", "Name"}});
    // "CN=Name" has 7 characters and the terminator makes 8. With room for 5, the text is cut to 4
    // characters and still terminated.
    EXPECT_EQ(CertNameToStrW(kDefaultEncoding, &name, CERT_X500_NAME_STR, nullptr, 0), 8u);
    char16_t buf[5];
    EXPECT_EQ(CertNameToStrW(kDefaultEncoding, &name, CERT_X500_NAME_STR, buf, 5), 5u);
    EXPECT_EQ(std::u16string(buf), u"CN=N");
}

TEST(NameText, StrToNameRoundTripsThroughText) {
    // These texts are already in the form nameToString writes, so they must come back unchanged;
    // the semicolon form below comes back with commas.
    for (std::u16string text : {u"CN=A, C=CA", u"CN=\"Smith, John\", O=Org", u"E=a@b.c, OU=\"x\"\"y\""}) {
        auto der = textToName(text);
        ASSERT_TRUE(der);
        EXPECT_EQ(nameToString(*der, CERT_X500_NAME_STR), text);
    }
    auto semi = textToName(u"CN=A;C=CA");
    ASSERT_TRUE(semi);
    EXPECT_EQ(nameToString(*semi, CERT_X500_NAME_STR), u"CN=A, C=CA");
}

TEST(NameText, StrToNameReportsWhereItFails) {
    const char16_t* text = u"CN=A, XX=B";
    const char16_t* at = nullptr;
    DWORD n = 0;
    EXPECT_FALSE(CertStrToNameW(kDefaultEncoding, text, CERT_X500_NAME_STR, nullptr, nullptr, &n, &at));
    // The number callers compare with; it is not the IA5-string code 0x80092022.
    EXPECT_EQ(platform::GetLastError(), 0x80092023u);
    // "CN=A, " is six characters long, so the pointer must stand on the unknown key XX.
    EXPECT_EQ(at, text + 6);
    EXPECT_FALSE(textToName(u"CN=\"open"));
}

struct DisplayCase {
    Entries subject;
    std::vector<std::pair<std::string, std::string>> extensions;
    std::u16string want;
};

TEST(NameText, SimpleDisplayNameFallsBack) {
    auto key = ts::makeRsaKey(1024);
    // CN wins even when it comes after O, OU is preferred to O, and C alone gives an empty name.
    // An e-mail address is found in the subject or in the subjectAltName extension.
    const DisplayCase cases[] = {
        {{{"O", "Org"}, {"CN", "Common"}}, {}, u"Common"},
        {{{"O", "Org"}, {"OU", "Unit"}}, {}, u"Unit"},
        {{{"C", "CA"}, {"O", "Org"}}, {}, u"Org"},
        {{{"emailAddress", "x@y.z"}}, {}, u"x@y.z"},
        {{{"C", "CA"}}, {{"subjectAltName", "email:alt@y.z"}}, u"alt@y.z"},
        {{{"C", "CA"}}, {}, u""},
    };
    for (const auto& c : cases) {
        ts::CertSpec spec{c.subject};
        spec.extensions = c.extensions;
        auto x = ts::makeCert(spec, key.get(), nullptr, key.get());
        CertPtr ctx = context(x.get());
        char16_t buf[128];
        CertGetNameStringW(ctx.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, 128);
        EXPECT_EQ(std::u16string(buf), c.want);
    }
    // 200 characters against a buffer of 128: the name is cut to 127 plus the terminator, and the
    // call returns the count written, not the size needed.
    auto x = ts::makeCert({{{"CN", std::string(200, 'n')}}}, key.get(), nullptr, key.get());
    CertPtr ctx = context(x.get());
    char16_t buf[128];
    EXPECT_EQ(CertGetNameStringW(ctx.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, 128), 128u);
    EXPECT_EQ(std::u16string(buf).size(), 127u);
}

}  // namespace
}  // namespace cryptest
