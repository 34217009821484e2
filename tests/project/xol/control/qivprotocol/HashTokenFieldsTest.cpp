// The fields of a hash token that a page asks for, and the page's hostile texts.
#include "project/xol/control/qivprotocol/HashTokenFields.h"

#include <gtest/gtest.h>

#include <rapidxml.hpp>
#include <string>

namespace {

using Korvath::QivProtocol::readHashTokenFields;
using Fields = std::vector<std::pair<std::string, std::string>>;

const char kHash[] = "<hash>SEFTSA==</hash>", kAlgorithm[] = "<hash-algorithm>SHA256</hash-algorithm>",
           kClientDataHash[] = "<client-data-hash>Q0RI</client-data-hash>",
           kCertificate[] = "<signature><certificate-chain><certificate>Q0VSVA==</certificate></certificate-chain></signature>";

std::string hashToken(const std::string& request, const std::string& protocol, const std::string& signature) {
    return "<signed-hash-token><payload><request>" + request + "</request></payload><protocol>" + protocol +
           "</protocol>" + signature + "</signed-hash-token>";
}

TEST(HashTokenFields, ReadsTheFiveFieldsInOrder) {
    const std::string request = std::string(kHash) + kAlgorithm + kClientDataHash;
    // The session is "value" below 4.0 and "data" from 4.0 on.
    for (const char* session : {"<value>nonce</value>", "<data>nonce</data>"}) {
        Fields fields;
        ASSERT_TRUE(readHashTokenFields(hashToken(request, session, kCertificate) + std::string(1, '\0'), fields));
        EXPECT_EQ(fields, (Fields{{"%hash%", "SEFTSA=="}, {"%hash-algorithm%", "SHA256"}, {"%client-data-hash%", "Q0RI"},
                                  {"%nonce%", "nonce"}, {"%server-cert%", "Q0VSVA=="}}));
    }
}

// A text without every element of a hash token, or under another root, is no hash token: nothing is read.
TEST(HashTokenFields, AnIncompleteTokenOrAnotherRootIsRefused) {
    const std::string session = "<value>nonce</value>";
    const std::string cases[] = {
        "<signed-hash-token/>",
        hashToken(std::string(kAlgorithm) + kClientDataHash, session, kCertificate),
        hashToken(std::string(kHash) + kClientDataHash, session, kCertificate),
        hashToken(std::string(kHash) + kAlgorithm, session, kCertificate),
        hashToken(std::string(kHash) + kAlgorithm + kClientDataHash, "", kCertificate),
        hashToken(std::string(kHash) + kAlgorithm + kClientDataHash, "<value></value>", kCertificate),
        hashToken(std::string(kHash) + kAlgorithm + kClientDataHash, session, ""),
        hashToken(std::string(kHash) + kAlgorithm + "<client-data-hash/>", session, kCertificate),
        "<signed-approval-token/>",
        "",
    };
    for (const auto& text : cases) {
        Fields fields;
        EXPECT_FALSE(readHashTokenFields(text, fields)) << text;
        EXPECT_TRUE(fields.empty()) << text;
    }
}

std::string nested(size_t depth) {
    std::string s = "<signed-hash-token>";
    for (size_t i = 0; i < depth; ++i) s += "<a>";
    return s;
}

// Page text: each is refused by the parser, none may crash (deep nesting once overflowed the stack).
TEST(HashTokenFields, HostileTextsAreRefusedWithAParseError) {
    const std::string cases[] = {
        nested(100000),
        nested(1000000),
        "<signed-hash-token><payload><request><hash>",
        "<signed-hash-token attr=\"" + std::string(1 << 20, 'x'),
        std::string(1 << 20, '<'),
        "<!DOCTYPE x [ > <b \" ]>" + nested(100000),   // depth behind a subset that hides a quote
    };
    for (const auto& text : cases) {
        Fields fields;
        EXPECT_THROW(readHashTokenFields(text, fields), rapidxml::parse_error) << text.substr(0, 40);
        EXPECT_TRUE(fields.empty());
    }
}

}  // namespace
