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

// The token text put together from the signed data is the printer's own, byte for byte, and it is not
// put together where a line of the printed text would not start at an indentation.
TEST(XmlPrintTest, DocumentTextFromSignedDataIsThePrintedText) {
    struct Case {
        const char* xml;
        bool reused;
    };
    const Case cases[] = {
        {"<t><approval id=\"7\"><a>x &amp; y</a><b/><c>1<d>2</d>3</c></approval><protocol><v>4.0</v></protocol>"
         "<payload><certificate><certificate>QUJD</certificate><crl>REVG</crl></certificate></payload>"
         "<signature><value>U0lH</value></signature></t>",
         true},
        {"<t><approval>a</approval><protocol><v>4.0</v></protocol><payload/></t>", true},
        {"<t><approval>a</approval><protocol/><signature>s</signature><signature>u</signature></t>", true},
        {"<t><approval>two\nlines</approval><protocol/></t>", false},
        {"<t><approval x=\"two\nlines\"/><protocol/></t>", false},
        {"<t><approval><![CDATA[raw]]></approval><protocol/></t>", false},
        {"<t><approval>a</approval><signature>s</signature><protocol/></t>", false},
        {"<t><approval>a</approval><payload/></t>", false},
        {"<t a=\"1\"><approval>a</approval><protocol/></t>", false},
    };
    for (const Case& c : cases) {
        const std::string text = c.xml;
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        XmlDocument document;
        parseInPlace(document, buffer.data(), text.size());
        std::string signedText = signedDataText(document, "t", "approval");
        signedText.pop_back();
        const auto reused = documentTextFromSignedData(document, "t", signedText);
        EXPECT_EQ(reused.has_value(), c.reused) << text;
        if (reused) EXPECT_EQ(*reused, printDocumentText(document)) << text;
    }
}

}  // namespace
}  // namespace Korvath::QivProtocol
