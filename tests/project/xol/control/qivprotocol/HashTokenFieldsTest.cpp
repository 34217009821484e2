// The fields of a hash token that a page asks for, and the page's hostile texts.
#include "project/xol/control/qivprotocol/HashTokenFields.h"

#include <gtest/gtest.h>

#include <rapidxml.hpp>
#include <string>

namespace {

using Korvath::QivProtocol::readHashTokenFields;
using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(HashTokenFields, ReadsTheFiveFieldsInOrder) {
    const std::string token =
        "<signed-hash-token><payload><request><hash>SEFTSA==</hash><hash-algorithm>SHA256</hash-algorithm>"
        "<client-data-hash>Q0RI</client-data-hash></request></payload><protocol><value>nonce</value></protocol>"
        "<signature><certificate-chain><certificate>Q0VSVA==</certificate></certificate-chain></signature>"
        "</signed-hash-token>";
    Fields fields;
    ASSERT_TRUE(readHashTokenFields(token + std::string(1, '\0'), fields));
    EXPECT_EQ(fields, (Fields{{"%hash%", "SEFTSA=="}, {"%hash-algorithm%", "SHA256"}, {"%client-data-hash%", "Q0RI"},
                              {"%nonce%", "nonce"}, {"%server-cert%", "Q0VSVA=="}}));
}

TEST(HashTokenFields, AbsentElementsAreEmptyAndAnotherRootIsRefused) {
    Fields fields;
    ASSERT_TRUE(readHashTokenFields("<signed-hash-token/>", fields));
    ASSERT_EQ(fields.size(), 5u);
    for (const auto& f : fields) EXPECT_EQ(f.second, "") << f.first;
    Fields none;
    EXPECT_FALSE(readHashTokenFields("<signed-approval-token/>", none));
    EXPECT_FALSE(readHashTokenFields("", none));
    EXPECT_TRUE(none.empty());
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
