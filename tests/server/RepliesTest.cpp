/*
 * Pins the exact text of the server's JSON replies, the escaping and name extraction beneath them,
 * and the fragments in which they are sent. Replies are compared as whole strings, so a change of
 * spacing or key order fails here even where the JSON would mean the same. The error, detail and
 * list tests share one certificate, whose quoted subject carries the escaping rules into the
 * composed replies. The sending tests write to a recording sink and look at the size, kind and
 * final flag of what it kept.
 */
#include "server/core/Replies.h"

#include <gtest/gtest.h>

#include "platform/base/CommonName.h"
#include "server/core/JsonText.h"
#include "server/core/ReplySender.h"
#include "tests/server/FakeBridge.h"

using namespace Server;

namespace {

CertInfo details() {
    CertInfo d;
    d.subject = "CN=Alice \"A\",O=Org";
    d.issuer = "CN=Issuing CA,O=Org";
    d.serialNumber = "1F";
    d.validFrom = "2024-01-01";
    d.validTo = "2026-01-01";
    d.publicKey = "RSA (2048 Bits)";
    d.thumbprint = "ab12";
    d.keyUsage = "Digital Signature";
    return d;
}

// Escapes take the six-character form with upper-case hex, even where JSON has a short form such
// as \n. Slashes and bytes from 0x80 up pass through, so a two-byte UTF-8 letter stays two bytes.
TEST(JsonEscape, EscapesQuotesBackslashesAndEveryControlCharacter) {
    EXPECT_EQ(jsonEscape("a\"b\\c"), "a\\u0022b\\u005Cc");
    EXPECT_EQ(jsonEscape(std::string("\n\t\x01\x1f", 4)), "\\u000A\\u0009\\u0001\\u001F");
    EXPECT_EQ(jsonEscape("caf\xC3\xA9 / ok"), "caf\xC3\xA9 / ok");
    EXPECT_EQ(jsonEscape("QUJD+/="), "QUJD+/=");   // Base64 tokens pass unchanged
}

TEST(JsonEscape, RunsBetweenEscapedBytesStayWholeAndInOrder) {
    using namespace std::string_literals;
    // The inputs are std::string rather than const char* so that a case can hold a zero byte,
    // which would otherwise end the text early.
    struct Case {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"", ""},
        {"QUJDRA==", "QUJDRA=="},
        {"\"abc", "\\u0022abc"},
        {"abc\\", "abc\\u005C"},
        {"ab\"\"cd\\ef", "ab\\u0022\\u0022cd\\u005Cef"},
        {"\"\\\n"s + '\0', "\\u0022\\u005C\\u000A\\u0000"},
        {"a\x1F\x20\x7F/\xC3\xA9z", "a\\u001F\x20\x7F/\xC3\xA9z"},
        {std::string(17, '\xFF') + " /~\x7F\x80", std::string(17, '\xFF') + " /~\x7F\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonEscape(c.text), c.escaped) << c.escaped;

    // Every control character, between runs long enough to be scanned in blocks.
    const std::string run(20, 'x');
    for (int b = 0; b < 0x20; ++b) {
        static const char hex[] = "0123456789ABCDEF";
        std::string text = run + static_cast<char>(b) + run;
        EXPECT_EQ(jsonEscape(text), run + "\\u00" + hex[b >> 4] + hex[b & 0xF] + run) << b;
    }
    // One quote at every place of a text spanning several blocks, and at each end.
    for (size_t at = 0; at < 41; ++at) {
        // At the last place, 40, substr(41) starts exactly at the end, which is allowed and gives
        // an empty tail.
        std::string text(41, 'Q');
        text[at] = '"';
        std::string escaped = text.substr(0, at) + "\\u0022" + text.substr(at + 1);
        EXPECT_EQ(jsonEscape(text), escaped) << at;
    }
    EXPECT_EQ(jsonEscape(std::string(33, '\\')), [] {
        std::string all;
        for (int i = 0; i < 33; ++i) all += "\\u005C";
        return all;
    }());

    // Appending keeps what the reply already holds, and an empty piece adds nothing, so a reply
    // can be built up in one buffer.
    std::string reply;
    appendJsonEscaped(reply, "a\"b");
    appendJsonEscaped(reply, "");
    appendJsonEscaped(reply, "c");
    EXPECT_EQ(reply, "a\\u0022bc");
}

// The match is case-sensitive and skips spaces around the equals sign, but a space before the
// comma stays in the name. A missing CN and an empty one both give an empty string.
TEST(ExtractCommonName, TakesTheFirstCnUpToTheNextComma) {
    struct Case {
        const char* dn;
        const char* cn;
    } cases[] = {{"CN=Alice,O=Org", "Alice"},     {"O=Org, CN = Bob Smith ,C=US", "Bob Smith "},
                 {"O=Org,C=US", ""},              {"cn=lower,O=Org", ""},
                 {"CN=First,CN=Second", "First"}, {"CN=", ""}};
    for (const auto& c : cases) EXPECT_EQ(platform::extractCommonName(c.dn), c.cn) << c.dn;
}

TEST(ExtractCommonName, AVeryLongNameIsScannedWithoutRecursion) {
    // A matcher that recursed once per character would exhaust the stack on a million of them. The
    // list reply carries the name as both issuer and subject, hence more than 2,000,000 bytes.
    std::string dn = "CN=" + std::string(1000000, 'x') + ",O=Org";
    EXPECT_EQ(platform::extractCommonName(dn).size(), 1000000u);
    auto reply = certListReply({CertInfo{dn, dn, "01", "", "", "", "", ""}}, false);
    EXPECT_GT(reply.size(), 2000000u);
}

TEST(LogSafe, ControlCharactersAndBackslashesAreEscaped) {
    // Unlike the JSON form, this one escapes 0x7F and leaves quotes alone. Escaping the backslash
    // keeps a literal \x0A in the input distinct from an escaped line feed.
    EXPECT_EQ(logSafe(std::string("a\nb\r\x01\x7F\\c", 8)), "a\\x0Ab\\x0D\\x01\\x7F\\x5Cc");
    EXPECT_EQ(logSafe("caf\xC3\xA9 [ok]"), "caf\xC3\xA9 [ok]");
    const std::string run(20, 'x');
    EXPECT_EQ(logSafe(run + "\x7F" + run + "\"\x80"), run + "\\x7F" + run + "\"\x80");
}

TEST(Replies, SimpleRepliesAreExact) {
    // The "api" value is not among the arguments; versionReply supplies it itself.
    EXPECT_EQ(versionReply("1.2.3.4", "Enterprise"),
              R"({"type":"VERSION","version":"1.2.3.4","edition":"Enterprise","api":"1.2"})");
    EXPECT_EQ(outTokenReply("abc"), R"({"type":"OUT_TOKEN","outToken":"abc"})");
    EXPECT_EQ(signedTokenReply("a_b"), R"({"type":"SIGNED_TOKEN","signedToken":"a_b"})");
    EXPECT_EQ(infoReply("CN=\"Q\" CA"),
              R"({"type":"INFO","message" : "Signing Ceremony - Cert chosen: CN=\u0022Q\u0022 CA" } )");
}

TEST(Replies, ErrorCarriesFirstLineSubCodesAndServerCertificate) {
    // With no sub-codes and no certificate, both keys are left out rather than sent empty. The
    // numeric code goes out as a JSON string.
    EXPECT_EQ(errorReply("", 7, "meridane-qiv", {}, {}),
              R"({"type":"ERROR","errMessage":"","errModule":"meridane-qiv","errCode":"7"})");
    EXPECT_EQ(errorReply("first \"line\"\nsecond", 17, "LumoBridge", {5, 7}, {}),
              R"({"type":"ERROR","errMessage":"first \u0022line\u0022","errModule":"LumoBridge","errCode":"17","subCode":[{"code" : "5"}, {"code" : "7"} ]})");
    EXPECT_EQ(errorReply("x", 1, "m", {}, details()),
              std::string(R"({"type":"ERROR","errMessage":"x","errModule":"m","errCode":"1","serverCertDetails":)") +
                  certDetailsJson(details()) + "}");
}

TEST(Replies, CertificateDetailsObjectIsExact) {
    // The J delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, after "2048 Bits", which would end a plain raw string there.
    EXPECT_EQ(certDetailsJson(details()),
              R"J({"Serial number" : "1F", "Issuer" : "CN=Issuing CA,O=Org", "Valid from" : "2024-01-01", "Valid to" : "2026-01-01", "Subject" : "CN=Alice \u0022A\u0022,O=Org", "Public key" : "RSA (2048 Bits)", "Certificate thumbprint" : "ab12", "Key usage" : "Digital Signature"})J");
}

TEST(Replies, CertificateListsAreExact) {
    EXPECT_EQ(certListReply({}, false), R"({"type":"CERT_LIST","certList" : [] })");
    EXPECT_EQ(certListReply({}, true), R"({"type":"CERT_LIST","certList" : [] , "certdetails" : [] })");
    std::string entry =
        R"({ "issuer" : "Issuing CA" , "sn" : "1F" , "subject" : "Alice \u0022A\u0022" , "expirydate" : "2026-01-01" })";
    // Entries show only the common names, not the full distinguished names, and two equal
    // certificates stay two entries.
    EXPECT_EQ(certListReply({details(), details()}, false),
              R"({"type":"CERT_LIST","certList" : [ )" + entry + ", " + entry + "] }");
    // The flag adds a second array that repeats issuer and serial number beside the full details
    // object; the first array stays as it was.
    EXPECT_EQ(certListReply({details()}, true),
              R"({"type":"CERT_LIST","certList" : [ )" + entry +
                  R"(] , "certdetails" : [ { "issuer" : "Issuing CA", "sn" : "1F", "details" :)" +
                  certDetailsJson(details()) + "} ] }");
}

TEST(SendReply, LongRepliesGoOutInFragmentsOf8192) {
    ServerTest::RecordingSink sink;
    EXPECT_EQ(sendReply(sink, std::string(20000, 'x')), 0);
    // ASSERT rather than EXPECT, since the lines below index the fragments. 20000 bytes split into
    // 8192, 8192 and 3616.
    ASSERT_EQ(sink.fragments.size(), 3u);
    EXPECT_EQ(sink.fragments[0].bytes.size(), 8192u);
    EXPECT_EQ(sink.fragments[1].bytes.size(), 8192u);
    EXPECT_EQ(sink.fragments[2].bytes.size(), 3616u);
    EXPECT_EQ(sink.fragments[0].kind, FrameKind::Text);
    EXPECT_FALSE(sink.fragments[0].final);
    EXPECT_EQ(sink.fragments[1].kind, FrameKind::Continuation);
    EXPECT_FALSE(sink.fragments[1].final);
    EXPECT_EQ(sink.fragments[2].kind, FrameKind::Continuation);
    EXPECT_TRUE(sink.fragments[2].final);
}

TEST(SendReply, AFailedWriteStopsButAPartlyBufferedOneCounts) {
    ServerTest::RecordingSink failing;
    failing.failAt = 1;
    // 20000 bytes need three fragments; only two reach the sink, so nothing more is written after
    // the failure.
    EXPECT_EQ(sendReply(failing, std::string(20000, 'x')), -1);
    EXPECT_EQ(failing.fragments.size(), 2u);

    ServerTest::RecordingSink buffered;
    buffered.result = 10;   // the library took the fragment and keeps the rest
    // A result of 10 for an 8192-byte fragment counts as success, and the other 8182 bytes are not
    // sent again. The second fragment carries the remaining 808 of the 9000.
    EXPECT_EQ(sendReply(buffered, std::string(9000, 'x')), 0);
    EXPECT_EQ(buffered.fragments.size(), 2u);

    ServerTest::RecordingSink none;
    // An empty reply succeeds without any write, so no empty frame goes out.
    EXPECT_EQ(sendReply(none, ""), 0);
    EXPECT_TRUE(none.fragments.empty());
}

}  // namespace
