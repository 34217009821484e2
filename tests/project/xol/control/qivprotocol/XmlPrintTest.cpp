#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include <rapidxml_print.hpp>

#include "project/xol/control/qivprotocol/XmlInput.h"
#include "project/xol/control/qivprotocol/XmlPrint.h"

namespace Korvath::QivProtocol {
namespace {

// The printed form is signed: it must stay exactly what rapidxml's own printer writes, escapes included.
TEST(XmlPrintTest, PrintsWhatRapidxmlPrints) {
    const std::string long64(20000, 'A');
    const char* const documents[] = {
        "<a/>",
        "<a>plain</a>",
        "<a>&lt;&gt;&amp;&apos;&quot; mixed &amp; ends&lt;</a>",
        "<a x=\"it&apos;s\" y='say &quot;hi&quot;' z=\"&lt;&amp;&gt;\"/>",
        "<root><protocol v=\"4.0\">x</protocol><main><c>1</c><c/><d>&amp;</d></main><signature>s</signature></root>",
        "<a>text<b>inner</b>tail</a>",
        "<!--note--><a><![CDATA[raw <text>]]></a>",
    };
    std::vector<std::string> texts(std::begin(documents), std::end(documents));
    texts.push_back("<cert>" + long64 + "&amp;" + long64 + "</cert>");
    // Escapes at every place of a block of sixteen, in text and in attribute values of either quote.
    for (size_t k = 0; k < 34; ++k) {
        const std::string before(k, 'A'), after(40 - k, 'B');
        texts.push_back("<a>" + before + "&lt;" + after + "&gt;&amp;</a>");
        texts.push_back("<a x='" + before + "\"" + after + "&apos;'/>");
        texts.push_back("<a x=\"" + before + "'" + after + "&quot;\"/>");
    }
    for (const std::string& text : texts) {
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        XmlDocument document;
        parseInPlace(document, buffer.data(), text.size());
        std::string expected;
        rapidxml::print(std::back_inserter(expected), document, 0);
        expected.push_back('\0');
        EXPECT_EQ(printDocumentText(document), expected) << text.substr(0, 80);
    }
}

}  // namespace
}  // namespace Korvath::QivProtocol
