// The printed forms are signed, so they must be rapidxml's own printer output to the byte.
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidxml_print.hpp>

#include "project/xol/control/qivprotocol/XmlInput.h"
#include "project/xol/control/qivprotocol/XmlPrint.h"

namespace {

using namespace Korvath::QivProtocol;

struct Sample {
    const char* name;
    std::string xml;
};

std::string reference(const XmlNode& node) {
    std::string out;
    rapidxml::print(std::back_inserter(out), node, 0);
    return out;
}

class XmlPrintMatchesRapidxml : public ::testing::TestWithParam<Sample> {
protected:
    void SetUp() override {
        text_.assign(GetParam().xml.begin(), GetParam().xml.end());
        text_.push_back('\0');
        parseInPlace(*document_, text_.data(), text_.size() - 1);
    }
    std::unique_ptr<XmlDocument> document_ = std::make_unique<XmlDocument>();
    std::vector<char> text_;
};

TEST_P(XmlPrintMatchesRapidxml, DocumentAndEveryNode) {
    EXPECT_EQ(printDocumentText(*document_), reference(*document_) + '\0');
    for (XmlNode* node = document_->first_node(); node; node = node->next_sibling()) {
        EXPECT_EQ(printNodeText(*node), reference(*node) + '\0');
        for (XmlNode* child = node->first_node(); child; child = child->next_sibling())
            EXPECT_EQ(printNodeText(*child), reference(*child) + '\0');
    }
}

TEST_P(XmlPrintMatchesRapidxml, SignedDataOfTheFirstElement) {
    XmlNode* root = document_->first_node();
    while (root && root->type() != rapidxml::node_element) root = root->next_sibling();
    if (!root) return;
    std::string expected;
    if (childElement(root, "protocol")) {
        for (XmlNode* child = root->first_node(); child; child = child->next_sibling())
            if (std::string(child->name(), child->name_size()) != "signature") expected += reference(*child);
    } else if (root->first_node()) {
        expected = reference(*root->first_node());
    }
    const std::string rootName(root->name(), root->name_size());
    EXPECT_EQ(signedDataText(*document_, rootName.c_str(), nullptr), expected + '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XmlPrintMatchesRapidxml,
    ::testing::Values(
        Sample{"Empty", ""}, Sample{"EmptyElement", "<a/>"}, Sample{"EmptyPair", "<a></a>"},
        Sample{"Attributes", "<a x=\"1\" y='two' z=\"\"><b k=\"v\"/></a>"},
        Sample{"QuotesInAttributes", "<a s=\"it&apos;s\" d='say &quot;hi&quot;' both=\"&apos;&quot;\"/>"},
        Sample{"EscapedText", "<a>&lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;</a>"},
        Sample{"Nesting", "<r><p><q><s>deep</s></q></p><t/></r>"},
        Sample{"TextAndElementsMixed", "<a>before<b>in</b>between<c/>after</a>"},
        Sample{"SeveralTopLevel", "<!-- note --><a>1</a><b>2</b>"},
        Sample{"WithProtocol",
               "<t><approval><id>7</id></approval><protocol><version>3.0</version></protocol>"
               "<signature><value>c2ln</value></signature><payload>p</payload></t>"},
        Sample{"LongText", "<a><b>" + std::string(20000, 'Q') + "</b><c>" + std::string(5000, 'x') + "</c></a>"}),
    [](const ::testing::TestParamInfo<Sample>& info) { return info.param.name; });

}  // namespace
