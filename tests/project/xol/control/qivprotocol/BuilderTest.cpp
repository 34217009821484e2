// Behaviour of the builders beyond the golden bytes: what they keep of the server's approval XML, and their
// errors.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/lib/util/Exception.h"

#include "project/xol/control/qivprotocol/SignedApprovalTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedHashTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedTokenProtocolBuilder.h"
#include "project/xol/control/qivprotocol/XmlPath.h"
#include "tests/project/xol/control/qivprotocol/TokenTestUtil.h"

namespace {

using namespace Korvath::QivProtocol;
using QivTest::text;

// The returned string keeps the zero byte the printer writes after the token, so tests that
// compare a whole token append '\0' to the expected text.
std::string printed(SignedTokenPrinter& printer) {
    Meridane::Util::ByteBuffer out;
    printer.print(out);
    return text(out);
}

// Nothing but the approval has been given to the builder when it prints, so the result is the root
// element around the reprinted approval and nothing else. The XML goes in as pointer and length.
std::string approvalPart(const std::string& xml) {
    SignedApprovalTokenBuilder builder(xml.data(), xml.size());
    std::string token = printed(builder);
    return token.substr(0, token.size() - 1);  // without the zero byte
}

struct ApprovalCase {
    const char* name;
    std::string xml;
    // Expected print without the zero byte: one tab per nesting level, the root's end tag, then an
    // empty line.
    std::string token;
};

class ApprovalXml : public ::testing::TestWithParam<ApprovalCase> {};

TEST_P(ApprovalXml, IsReprintedUnderTheTokenRoot) { EXPECT_EQ(approvalPart(GetParam().xml), GetParam().token); }

// In the character reference case, &#65; and &#x42; come back as plain A and B, while &lt; is
// decoded and escaped again on printing. In the image case the text of imageBytes is lost and the
// element lands behind format, although it came first in the input. In the last case substr(0, 11)
// leaves exactly the eleven characters of the empty approval element.
INSTANTIATE_TEST_SUITE_P(
    Builder, ApprovalXml,
    ::testing::Values(
        ApprovalCase{"Plain", "<approval><id>1</id></approval>",
                     "<signed-approval-token>\n\t<approval>\n\t\t<id>1</id>\n\t</approval>\n</signed-approval-token>\n\n"},
        ApprovalCase{"ImageBytesEmptiedAndMovedLast",
                     "<approval><signed-approval-data><new-autograph><imageBytes>iVBORw0=</imageBytes><format>png</format>"
                     "</new-autograph></signed-approval-data></approval>",
                     "<signed-approval-token>\n\t<approval>\n\t\t<signed-approval-data>\n\t\t\t<new-autograph>\n"
                     "\t\t\t\t<format>png</format>\n\t\t\t\t<imageBytes/>\n\t\t\t</new-autograph>\n"
                     "\t\t</signed-approval-data>\n\t</approval>\n</signed-approval-token>\n\n"},
        ApprovalCase{"DeclarationCommentsAndCharacterReferencesDoNotSurvive",
                     "<?xml version=\"1.0\"?><!-- note --><approval><n>&#65;&lt;&#x42;</n><!-- x --></approval>",
                     "<signed-approval-token>\n\t<approval>\n\t\t<n>A&lt;B</n>\n\t</approval>\n"
                     "</signed-approval-token>\n\n"},
        ApprovalCase{"OtherTopLevelElementsAreDropped", "<before/><approval/><after/>",
                     "<signed-approval-token>\n\t<approval/>\n</signed-approval-token>\n\n"},
        ApprovalCase{"LengthIsHonoured", std::string("<approval/><extra/>").substr(0, 11),
                     "<signed-approval-token>\n\t<approval/>\n</signed-approval-token>\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opens all levels before closing them, so the elements nest instead of standing side by side.
// Each level costs seven characters: deep(1000000) is a string of 7,000,000.
std::string deep(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<a>";
    for (int i = 0; i < levels; ++i) s += "</a>";
    return s;
}

struct ErrorCase {
    const char* name;
    std::string xml;
    // Exact text of the exception. An empty string means that the type of the exception is checked
    // and its text is not, as for malformed XML, where the parser words the message.
    std::string what;
};

class ApprovalXmlErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ApprovalXmlErrors, ThrowParseError) {
    try {
        // Parsing happens in the constructor, so a bad approval never yields a builder. An
        // exception of another type is not caught here and fails the test by itself.
        SignedApprovalTokenBuilder builder(GetParam().xml.data(), GetParam().xml.size());
        FAIL() << "no error";
    } catch (const rapidxml::parse_error& e) {
        if (!GetParam().what.empty()) {
            EXPECT_STREQ(e.what(), GetParam().what.c_str());
        }
    }
}

// An empty input is reported like a wrong root element. 300 levels inside the approval are already
// over the depth limit. The last two cases put a stray quote or a DOCTYPE subset in front of a
// million levels: the depth must still be noticed there, because a recursive parser such as
// rapidxml would run out of stack long before the end.
INSTANTIATE_TEST_SUITE_P(
    Builder, ApprovalXmlErrors,
    ::testing::Values(ErrorCase{"NotApproval", "<signed-hash-token/>", "approval tag is missing"},
                      ErrorCase{"Empty", "", "approval tag is missing"},
                      ErrorCase{"Malformed", "<approval><id></approval>", ""},
                      ErrorCase{"TooDeep", "<approval>" + deep(300) + "</approval>",
                                "elements nested too deeply"},
                      ErrorCase{"DeepBehindAQuoteInATagName", "<approval\">" + deep(1000000) + "</approval\">",
                                "elements nested too deeply"},
                      ErrorCase{"DeepBehindADoctypeSubset",
                                "<!DOCTYPE x [ > <b \" ]><approval>" + deep(1000000) + "</approval>",
                                "elements nested too deeply"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each block takes away an element that the builder's constructor created and then calls the
// method that looks it up. FAIL leaves the whole test, so a block that does not throw also stops
// the blocks after it.
TEST(Builder, MissingElementsAreReportedWithTheirTexts) {
    const std::string xml = "<approval/>";
    SignedApprovalTokenBuilder3x approval(xml.data(), xml.size());
    // With the writer in place, the root element is the one thing absent when addProtocol runs.
    approval.setProtocolBuilder(std::make_unique<SignedTokenProtocolBuilder3x>(SIGNING_SERVICE_CLIENT));
    approval.document().remove_all_nodes();
    try {
        approval.addProtocol("s");
        FAIL();
    } catch (const rapidxml::parse_error& e) {
        EXPECT_STREQ(e.what(), "signed-approval-token tag is missing.");
    }

    SignedHashResponseBuilder3x response(SIGNING_SERVICE_CLIENT, "h", {});
    XmlNode* payload = findPath(response.rootElement(), "payload/response");
    // The constructor has already built payload/response with a signed-hash child; setContent
    // writes into that child and does not create it anew.
    payload->remove_node(payload->first_node("signed-hash"));
    try {
        response.setContent("x");
        FAIL();
    } catch (const rapidxml::parse_error& e) {
        EXPECT_STREQ(e.what(), "signed-hash tag is missing.");
    }

    SignedHashTokenBuilder hash("h", {});
    // In 2.x the content element is hash, directly under the root, so emptying the root is enough
    // to make setContent throw.
    hash.rootElement()->remove_all_nodes();
    try {
        hash.setContent("x");
        FAIL();
    } catch (const rapidxml::parse_error& e) {
        EXPECT_STREQ(e.what(), "hash tag is missing.");
    }
}

TEST(Builder, ASignerOnlyBundleGivesASingleCertificate) {
    const std::string xml = "<approval/>";
    SignedApprovalTokenBuilder4x builder(xml.data(), xml.size());
    builder.setProtocolBuilder(std::make_unique<SignedTokenProtocolBuilder4x>(SIGNING_SERVICE_CLIENT));
    CertificateBundle bundle;
    bundle.signerCertificate = "Q0VSVA==";
    builder.addSignatureBlock(bundle);
    // The outer certificate element is the container and the inner one of the same name holds the
    // signer's text. Empty parts of the bundle leave no elements behind, and without addProtocol
    // the payload follows the approval directly.
    EXPECT_EQ(printed(builder), std::string("<signed-approval-token>\n\t<approval/>\n\t<payload>\n\t\t<certificate>\n"
                                            "\t\t\t<certificate>Q0VSVA==</certificate>\n\t\t</certificate>\n"
                                            "\t</payload>\n</signed-approval-token>\n\n") + '\0');
}

TEST(Builder, ASecondExtensionReplacesTheFirst) {
    SignedHashResponseBuilder4x builder(SIGNING_SERVICE_CLIENT, "h", {});
    builder.addExtension(ProtocolExtension{true, {1, 2, 3}, "first"});
    // 4294967295 is the largest unsigned 32-bit number. It must print in full, with the parts
    // joined by dots, so {4294967295, 0} becomes 4294967295.0; a signed conversion would show a
    // negative number.
    builder.addExtension(ProtocolExtension{false, {4294967295u, 0}, "second"});
    std::string token = printed(builder);
    EXPECT_NE(token.find("\t<extensions>\n\t\t<item>\n\t\t\t<critical>false</critical>\n"
                         "\t\t\t<id>4294967295.0</id>\n\t\t\t<data>second</data>\n\t\t</item>\n\t</extensions>\n"),
              std::string::npos)
        << token;
    EXPECT_EQ(token.find("first"), std::string::npos);
}

TEST(Builder, HashResponsesCarryNoSignatureAndNoCertificates) {
    SignedHashResponseBuilder3x builder(SIGNING_SERVICE_CLIENT, "h", {});
    // Both signature calls are accepted on a hash response but leave no trace in the printed
    // token, so shared code can make them without asking which kind of token it holds.
    builder.addSignatureBlock(QivTest::sampleBundle());
    builder.setSignatureValue("U0lH");
    std::string token = printed(builder);
    // The closing bracket in the search text keeps names such as signature-field-name from
    // matching.
    EXPECT_EQ(token.find("signature>"), std::string::npos);
    EXPECT_EQ(token.find("Q0VSVA=="), std::string::npos);
}

TEST(Builder, The3xWriterReusesTheProtocolBlockAndThe2xWriterReplacesIt) {
    const std::string xml = "<approval/>";
    SignedApprovalTokenBuilder3x v3(xml.data(), xml.size());
    v3.setProtocolBuilder(std::make_unique<SignedTokenProtocolBuilder3x>(99));  // a type without a name
    v3.addProtocol("one");
    // The second call overwrites the value in the existing block, and the unnamed type 99 prints
    // as an empty signing-service element.
    v3.addProtocol("two");
    EXPECT_EQ(printed(v3), std::string("<signed-approval-token>\n\t<approval/>\n\t<protocol>\n"
                                       "\t\t<version>3.0</version>\n\t\t<max-supported-version>4.0</max-supported-version>\n"
                                       "\t\t<signing-service/>\n\t\t<value>two</value>\n\t</protocol>\n"
                                       "</signed-approval-token>\n\n") + '\0');
    SignedApprovalTokenBuilder v2(xml.data(), xml.size());
    v2.addProtocol("one");
    v2.addProtocol("two");
    std::string token = printed(v2);
    EXPECT_EQ(token.find("one"), std::string::npos);
    // The first and the last position of the opening tag agree only if there is no second protocol
    // block.
    EXPECT_EQ(token.find("<protocol>"), token.rfind("<protocol>"));
}

TEST(Builder, TextWithoutAnAnsiFormFailsTheOperation) {
    const std::string xml = "<approval/>";
    SignedApprovalTokenBuilder builder(xml.data(), xml.size());
    // The text arrives as UTF-16 and is converted before it enters the tree. A failed conversion
    // raises the utility library's exception and not a parse_error, so callers have two types to
    // expect.
    EXPECT_THROW(builder.addProtocol(Meridane::Util::String(u"\u4E2D")), Meridane::Util::Exception);
}

TEST(XmlPath, CreateReusesFindWalksAnyDepth) {
    XmlDocument document;
    // Without a parent the path starts at the document itself, so a becomes a top-level element.
    // The node returned is the last component, which also receives the value.
    XmlNode* c = createPath(document, "a/b/c", nullptr, "1");
    XmlNode* root = document.first_node("a");
    EXPECT_EQ(createPath(document, "b/c", root, "2"), c);
    EXPECT_STREQ(c->value(), "2");
    // Here b exists and is reused, while deep and its c are new. The tree is now a with the child
    // b, holding c and deep/c.
    XmlNode* deepC = createPath(document, "b/deep/c", root, "3");
    XmlNode* z = createPath(document, "/m//n/z/", root, nullptr);  // empty components are skipped
    EXPECT_EQ(findPath(root, "m/n/z"), z);
    // A path without components names no node, so nothing is returned.
    EXPECT_EQ(createPath(document, "", root, "v"), nullptr);

    struct {
        const char* path;
        XmlNode* expected;
    } cases[] = {
        {"b//c", c},           // a child counts as any depth; the first in document order wins
        {"b/deep//c", deepC},
        {"m//z", z},
        {"m//n/z", z},
        {"//c", nullptr},      // leading separators give no component
        {"m///z", nullptr},    // two empty components in a row
        {"b//nothing", nullptr},
        {"b/c/x", nullptr},
    };
    for (const auto& test : cases) EXPECT_EQ(findPath(root, test.path), test.expected) << test.path;
    // A null start node or a null path gives null, so the result of one lookup can be passed
    // straight into the next.
    EXPECT_EQ(findPath(nullptr, "b"), nullptr);
    EXPECT_EQ(findPath(root, nullptr), nullptr);

    std::vector<XmlNode*> found;
    // The descendants come in document order at whatever depth: c directly under b first, then the
    // one under deep.
    collectDescendants(root, "c", found);
    EXPECT_EQ(found, (std::vector<XmlNode*>{c, deepC}));
}

}  // namespace
