// The printed tokens are part of the wire format: these byte strings are written by hand, once for the
// client's builders and once for the stand-in server, so that a printing fault on either side shows.
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "project/xol/control/qivprotocol/SignedApprovalTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedHashTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedTokenProtocolBuilder.h"
#include "tests/project/xol/control/qivprotocol/TokenTestUtil.h"
#include "tests/support/ledrane/LedraneTokens.h"

namespace {

using namespace Korvath::QivProtocol;
using QivTest::text;

// The entity makes a round trip: it is decoded to a plain ampersand while parsing and must be
// escaped again on printing. The input has no white space between its elements, so the line breaks
// and tabs in the expected text come from the printer alone.
const std::string kApprovalXml = "<approval><id>A-1</id><name>x &amp; y</name></approval>";

// The approval as it stands in a whole token, one level below the root and therefore one tab in.
// The signed data holds the same lines with one tab less, which is why they are written out again
// there and this constant is not reused.
const std::string kApprovalPrinted =
    "\t<approval>\n"
    "\t\t<id>A-1</id>\n"
    "\t\t<name>x &amp; y</name>\n"
    "\t</approval>\n";

// What the sample bundle becomes in a 3.x or 4.x approval token. Both intermediates repeat the
// same element name, unlike in 2.x, where the names carry the numbers 0 and 1. The root
// certificate, the CRL and the OCSP answer follow the chain in this fixed order.
const std::string kPayload =
    "\t<payload>\n"
    "\t\t<certificate>\n"
    "\t\t\t<certificate>Q0VSVA==</certificate>\n"
    "\t\t\t<intermediate-certificate>SU5U</intermediate-certificate>\n"
    "\t\t\t<intermediate-certificate>SU5UMg==</intermediate-certificate>\n"
    "\t\t\t<root-certificate>Uk9PVA==</root-certificate>\n"
    "\t\t\t<crl>Q1JM</crl>\n"
    "\t\t\t<ocsp>T0NTUA==</ocsp>\n"
    "\t\t</certificate>\n"
    "\t</payload>\n";

// In 3.x and 4.x approval tokens the signature block holds nothing but the value, since the
// certificates have moved to the payload.
const std::string kSignature =
    "\t<signature>\n"
    "\t\t<value>U0lH</value>\n"
    "\t</signature>\n";

// A token ends with an empty line and a zero byte. The zero is appended as a character because a
// std::string made from a literal would stop in front of it.
const std::string kEnd = std::string("\n") + '\0';

// A 2.x hash token prints all three fields in this order. The 3.x and 4.x responses print the
// first two and drop client-data-hash.
const TokenFields kFields{{"signature-field-name", "Sig1"}, {"signature-type", "PAdES"}, {"client-data-hash", "Q0RI"}};

// The generation must be 2, 3 or 4, as another number leaves the pointer null for the calls below.
// The signing service type has no effect for 2.x, whose protocol block does not name a service.
std::unique_ptr<SignedTokenBuilder> approval(int generation, int32_t type = SIGNING_SERVICE_CLIENT) {
    std::unique_ptr<SignedTokenBuilder> b;
    // No writer is set here: the 2.x builder makes its own when addProtocol first needs it. The
    // later generations must be given the writer of their generation beforehand, because it
    // decides the version and the elements of the protocol block.
    if (generation == 2) b = std::make_unique<SignedApprovalTokenBuilder>(kApprovalXml.data(), kApprovalXml.size());
    if (generation == 3) {
        b = std::make_unique<SignedApprovalTokenBuilder3x>(kApprovalXml.data(), kApprovalXml.size());
        b->setProtocolBuilder(std::make_unique<SignedTokenProtocolBuilder3x>(type));
    }
    if (generation == 4) {
        b = std::make_unique<SignedApprovalTokenBuilder4x>(kApprovalXml.data(), kApprovalXml.size());
        b->setProtocolBuilder(std::make_unique<SignedTokenProtocolBuilder4x>(type));
    }
    // In the printed token the protocol, the certificates and the signature stand behind the
    // approval in the order of these calls. For 2.x the last two share one block, with the value
    // placed behind the certificates.
    b->addProtocol("c2Vzc2lvbg==");
    b->addSignatureBlock(QivTest::sampleBundle());
    b->setSignatureValue("U0lH");
    return b;
}

// Like approval, this accepts 2, 3 or 4 only. It makes the same calls as approval and adds
// setContent, so one sequence is shown to work for both kinds of token.
std::unique_ptr<SignedTokenBuilder> hashAnswer(int generation, int32_t type = SIGNING_SERVICE_CLIENT) {
    std::unique_ptr<SignedTokenBuilder> b;
    if (generation == 2) b = std::make_unique<SignedHashTokenBuilder>("SEFTSA==", kFields);
    // The 3.x response takes the signing service type in its constructor and needs no further
    // writer. The 4.x response also takes the type, but gets its 4.x writer in a separate step.
    if (generation == 3) b = std::make_unique<SignedHashResponseBuilder3x>(type, "SEFTSA==", kFields);
    if (generation == 4) {
        b = std::make_unique<SignedHashResponseBuilder4x>(type, "SEFTSA==", kFields);
        b->setProtocolBuilder(std::make_unique<SignedTokenProtocolBuilder4x>(type));
    }
    // Replaces the hash given to the constructor. The golden tokens must therefore show RU5D, and
    // the constructor's SEFTSA== must not appear in them.
    b->setContent("RU5D");
    b->addProtocol("c2Vzc2lvbg==");
    // These two calls fill the signature block of the 2.x token. The 3.x and 4.x responses accept
    // them and print neither certificates nor a signature.
    b->addSignatureBlock(QivTest::sampleBundle());
    b->setSignatureValue("U0lH");
    return b;
}

struct GoldenCase {
    const char* name;
    // A function and not a finished builder: test parameters have to be copyable, which a
    // unique_ptr is not, and this way the builder is made inside the test that uses it.
    std::function<std::unique_ptr<SignedTokenBuilder>()> build;
    std::string token;
    // The bytes the signature is calculated over: the children of the root without the root's own
    // tags, moved one tab to the left, without the signature block. They end in a zero byte but
    // have no empty line before it.
    std::string signedData;
};

class BuilderGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(BuilderGolden, PrintsTheTokenAndItsSignedDataByteForByte) {
    auto builder = GetParam().build();
    Meridane::Util::ByteBuffer token, signedData;
    builder->print(token);
    // Taken from the complete token, after the signature was set, so the comparison also proves
    // that the signature block is left out of its own input.
    builder->signedData(signedData);
    EXPECT_EQ(text(token), GetParam().token);
    EXPECT_EQ(text(signedData), GetParam().signedData);
    // The stand-in's own printer gives the same bytes for the same tree.
    EXPECT_EQ(Ledrane::tokenText(Ledrane::parseXml(text(token))), GetParam().token);
}

// The signed data shows the main difference between the generations. In 2.x the certificates sit
// inside the signature block and are not signed; from 3.x on they sit in the payload and are. The
// 2.x block also omits the root certificate, the CRL and the OCSP answer. For 3.x and 4.x hash
// responses the signed data is everything below the root. In 4.x the session moves from value to
// data, and min-required-version is 4.0 for PemFilesClient but 3.0 for Client.
INSTANTIATE_TEST_SUITE_P(
    Tokens, BuilderGolden,
    ::testing::Values(
        GoldenCase{"Approval2x", [] { return approval(2); },
                   "<signed-approval-token>\n" + kApprovalPrinted +
                       "\t<protocol>\n"
                       "\t\t<version>2.1</version>\n"
                       "\t\t<max-supported-version>4.0</max-supported-version>\n"
                       "\t\t<value>c2Vzc2lvbg==</value>\n"
                       "\t</protocol>\n"
                       "\t<signature>\n"
                       "\t\t<signer-certificate>Q0VSVA==</signer-certificate>\n"
                       "\t\t<intermediate-certificate-0>SU5U</intermediate-certificate-0>\n"
                       "\t\t<intermediate-certificate-1>SU5UMg==</intermediate-certificate-1>\n"
                       "\t\t<value>U0lH</value>\n"
                       "\t</signature>\n"
                       "</signed-approval-token>\n" + kEnd,
                   std::string("<approval>\n"
                               "\t<id>A-1</id>\n"
                               "\t<name>x &amp; y</name>\n"
                               "</approval>\n"
                               "<protocol>\n"
                               "\t<version>2.1</version>\n"
                               "\t<max-supported-version>4.0</max-supported-version>\n"
                               "\t<value>c2Vzc2lvbg==</value>\n"
                               "</protocol>\n") + '\0'},
        GoldenCase{"Approval3x", [] { return approval(3); },
                   "<signed-approval-token>\n" + kApprovalPrinted +
                       "\t<protocol>\n"
                       "\t\t<version>3.0</version>\n"
                       "\t\t<max-supported-version>4.0</max-supported-version>\n"
                       "\t\t<signing-service>Client</signing-service>\n"
                       "\t\t<value>c2Vzc2lvbg==</value>\n"
                       "\t</protocol>\n" + kPayload + kSignature + "</signed-approval-token>\n" + kEnd,
                   std::string("<approval>\n"
                               "\t<id>A-1</id>\n"
                               "\t<name>x &amp; y</name>\n"
                               "</approval>\n"
                               "<protocol>\n"
                               "\t<version>3.0</version>\n"
                               "\t<max-supported-version>4.0</max-supported-version>\n"
                               "\t<signing-service>Client</signing-service>\n"
                               "\t<value>c2Vzc2lvbg==</value>\n"
                               "</protocol>\n"
                               "<payload>\n"
                               "\t<certificate>\n"
                               "\t\t<certificate>Q0VSVA==</certificate>\n"
                               "\t\t<intermediate-certificate>SU5U</intermediate-certificate>\n"
                               "\t\t<intermediate-certificate>SU5UMg==</intermediate-certificate>\n"
                               "\t\t<root-certificate>Uk9PVA==</root-certificate>\n"
                               "\t\t<crl>Q1JM</crl>\n"
                               "\t\t<ocsp>T0NTUA==</ocsp>\n"
                               "\t</certificate>\n"
                               "</payload>\n") + '\0'},
        GoldenCase{"Approval4xPemFiles", [] { return approval(4, SIGNING_SERVICE_PEM_FILES_CLIENT); },
                   "<signed-approval-token>\n" + kApprovalPrinted +
                       "\t<protocol>\n"
                       "\t\t<version>4.0</version>\n"
                       "\t\t<max-supported-version>4.0</max-supported-version>\n"
                       "\t\t<min-required-version>4.0</min-required-version>\n"
                       "\t\t<signing-service>PemFilesClient</signing-service>\n"
                       "\t\t<data>c2Vzc2lvbg==</data>\n"
                       "\t</protocol>\n" + kPayload + kSignature + "</signed-approval-token>\n" + kEnd,
                   std::string("<approval>\n"
                               "\t<id>A-1</id>\n"
                               "\t<name>x &amp; y</name>\n"
                               "</approval>\n"
                               "<protocol>\n"
                               "\t<version>4.0</version>\n"
                               "\t<max-supported-version>4.0</max-supported-version>\n"
                               "\t<min-required-version>4.0</min-required-version>\n"
                               "\t<signing-service>PemFilesClient</signing-service>\n"
                               "\t<data>c2Vzc2lvbg==</data>\n"
                               "</protocol>\n"
                               "<payload>\n"
                               "\t<certificate>\n"
                               "\t\t<certificate>Q0VSVA==</certificate>\n"
                               "\t\t<intermediate-certificate>SU5U</intermediate-certificate>\n"
                               "\t\t<intermediate-certificate>SU5UMg==</intermediate-certificate>\n"
                               "\t\t<root-certificate>Uk9PVA==</root-certificate>\n"
                               "\t\t<crl>Q1JM</crl>\n"
                               "\t\t<ocsp>T0NTUA==</ocsp>\n"
                               "\t</certificate>\n"
                               "</payload>\n") + '\0'},
        GoldenCase{"HashToken2x", [] { return hashAnswer(2); },
                   "<signed-hash-token>\n"
                   "\t<hash>RU5D</hash>\n"
                   "\t<signature-field-name>Sig1</signature-field-name>\n"
                   "\t<signature-type>PAdES</signature-type>\n"
                   "\t<client-data-hash>Q0RI</client-data-hash>\n"
                   "\t<protocol>\n"
                   "\t\t<version>2.1</version>\n"
                   "\t\t<max-supported-version>4.0</max-supported-version>\n"
                   "\t\t<value>c2Vzc2lvbg==</value>\n"
                   "\t</protocol>\n"
                   "\t<signature>\n"
                   "\t\t<signer-certificate>Q0VSVA==</signer-certificate>\n"
                   "\t\t<intermediate-certificate-0>SU5U</intermediate-certificate-0>\n"
                   "\t\t<intermediate-certificate-1>SU5UMg==</intermediate-certificate-1>\n"
                   "\t\t<value>U0lH</value>\n"
                   "\t</signature>\n"
                   "</signed-hash-token>\n" + kEnd,
                   std::string("<hash>RU5D</hash>\n"
                               "<signature-field-name>Sig1</signature-field-name>\n"
                               "<signature-type>PAdES</signature-type>\n"
                               "<client-data-hash>Q0RI</client-data-hash>\n"
                               "<protocol>\n"
                               "\t<version>2.1</version>\n"
                               "\t<max-supported-version>4.0</max-supported-version>\n"
                               "\t<value>c2Vzc2lvbg==</value>\n"
                               "</protocol>\n") + '\0'},
        GoldenCase{"HashResponse3x", [] { return hashAnswer(3); },
                   "<signed-hash-token>\n"
                   "\t<signature-field-name>Sig1</signature-field-name>\n"
                   "\t<signature-type>PAdES</signature-type>\n"
                   "\t<payload>\n"
                   "\t\t<response>\n"
                   "\t\t\t<signed-hash>RU5D</signed-hash>\n"
                   "\t\t\t<hash-algorithm>SHA256</hash-algorithm>\n"
                   "\t\t</response>\n"
                   "\t</payload>\n"
                   "\t<protocol>\n"
                   "\t\t<version>3.0</version>\n"
                   "\t\t<max-supported-version>4.0</max-supported-version>\n"
                   "\t\t<signing-service>Client</signing-service>\n"
                   "\t\t<value>c2Vzc2lvbg==</value>\n"
                   "\t</protocol>\n"
                   "</signed-hash-token>\n" + kEnd,
                   std::string("<signature-field-name>Sig1</signature-field-name>\n"
                               "<signature-type>PAdES</signature-type>\n"
                               "<payload>\n"
                               "\t<response>\n"
                               "\t\t<signed-hash>RU5D</signed-hash>\n"
                               "\t\t<hash-algorithm>SHA256</hash-algorithm>\n"
                               "\t</response>\n"
                               "</payload>\n"
                               "<protocol>\n"
                               "\t<version>3.0</version>\n"
                               "\t<max-supported-version>4.0</max-supported-version>\n"
                               "\t<signing-service>Client</signing-service>\n"
                               "\t<value>c2Vzc2lvbg==</value>\n"
                               "</protocol>\n") + '\0'},
        GoldenCase{"HashResponse4x", [] { return hashAnswer(4); },
                   "<signed-hash-token>\n"
                   "\t<signature-field-name>Sig1</signature-field-name>\n"
                   "\t<signature-type>PAdES</signature-type>\n"
                   "\t<payload>\n"
                   "\t\t<response>\n"
                   "\t\t\t<signed-hash>RU5D</signed-hash>\n"
                   "\t\t\t<hash-algorithm>SHA256</hash-algorithm>\n"
                   "\t\t</response>\n"
                   "\t</payload>\n"
                   "\t<protocol>\n"
                   "\t\t<version>4.0</version>\n"
                   "\t\t<max-supported-version>4.0</max-supported-version>\n"
                   "\t\t<min-required-version>3.0</min-required-version>\n"
                   "\t\t<signing-service>Client</signing-service>\n"
                   "\t\t<data>c2Vzc2lvbg==</data>\n"
                   "\t</protocol>\n"
                   "</signed-hash-token>\n" + kEnd,
                   std::string("<signature-field-name>Sig1</signature-field-name>\n"
                               "<signature-type>PAdES</signature-type>\n"
                               "<payload>\n"
                               "\t<response>\n"
                               "\t\t<signed-hash>RU5D</signed-hash>\n"
                               "\t\t<hash-algorithm>SHA256</hash-algorithm>\n"
                               "\t</response>\n"
                               "</payload>\n"
                               "<protocol>\n"
                               "\t<version>4.0</version>\n"
                               "\t<max-supported-version>4.0</max-supported-version>\n"
                               "\t<min-required-version>3.0</min-required-version>\n"
                               "\t<signing-service>Client</signing-service>\n"
                               "\t<data>c2Vzc2lvbg==</data>\n"
                               "</protocol>\n") + '\0'}),
    [](const auto& info) { return std::string(info.param.name); });

// The stand-in's side: a fixed "signature" so that the bytes are known in advance.
Ledrane::Signer fixedSigner() {
    return Ledrane::Signer{"Q0VSVA==", [](std::string_view) { return Ledrane::Bytes{'S', 'I', 'G'}; }};
}

TEST(LedraneGolden, ApprovalToken3x) {
    Ledrane::Element approvalElement("approval");
    approvalElement.add("id", "A-1");
    // Given as plain text, since the element holds unescaped values. The printer turns the
    // ampersand into an entity, which gives the same approval lines as the builders' tests above.
    approvalElement.add("name", "x & y");
    // The generation is left at its default, which the expected text shows to be 3.0. The session
    // therefore goes into value, and there is no min-required-version.
    Ledrane::TokenOptions options;
    options.session = "c2Vzc2lvbg==";
    // One intermediate gives one element. Root certificate, CRL and OCSP answer are not set, so
    // the certificate container ends after it and has no empty elements for them.
    options.intermediates = {"SU5U"};
    Ledrane::Token token = Ledrane::signedApprovalToken(approvalElement, options, fixedSigner());
    // The layout is that of the 3.x approval builder: approval, protocol, payload, signature. The
    // visible difference is the signing service, which here names Ledrane in place of Client.
    EXPECT_EQ(token.text,
              "<signed-approval-token>\n"
              "\t<approval>\n"
              "\t\t<id>A-1</id>\n"
              "\t\t<name>x &amp; y</name>\n"
              "\t</approval>\n"
              "\t<protocol>\n"
              "\t\t<version>3.0</version>\n"
              "\t\t<max-supported-version>4.0</max-supported-version>\n"
              "\t\t<signing-service>Ledrane</signing-service>\n"
              "\t\t<value>c2Vzc2lvbg==</value>\n"
              "\t</protocol>\n"
              "\t<payload>\n"
              "\t\t<certificate>\n"
              "\t\t\t<certificate>Q0VSVA==</certificate>\n"
              "\t\t\t<intermediate-certificate>SU5U</intermediate-certificate>\n"
              "\t\t</certificate>\n"
              "\t</payload>\n"
              "\t<signature>\n"
              "\t\t<value>U0lH</value>\n"
              "\t</signature>\n"
              "</signed-approval-token>\n" + kEnd);
    // Same rule as for the builders: the children of the root up to the signature, one tab less,
    // and a final zero byte. A client that checks the signature has to rebuild exactly these bytes
    // from the token it received.
    EXPECT_EQ(token.signedData, std::string("<approval>\n"
                                            "\t<id>A-1</id>\n"
                                            "\t<name>x &amp; y</name>\n"
                                            "</approval>\n"
                                            "<protocol>\n"
                                            "\t<version>3.0</version>\n"
                                            "\t<max-supported-version>4.0</max-supported-version>\n"
                                            "\t<signing-service>Ledrane</signing-service>\n"
                                            "\t<value>c2Vzc2lvbg==</value>\n"
                                            "</protocol>\n"
                                            "<payload>\n"
                                            "\t<certificate>\n"
                                            "\t\t<certificate>Q0VSVA==</certificate>\n"
                                            "\t\t<intermediate-certificate>SU5U</intermediate-certificate>\n"
                                            "\t</certificate>\n"
                                            "</payload>\n") + '\0');
}

TEST(LedraneGolden, HashToken4xWithEmptyElementAndEscapes) {
    // The signature field name is not set, so the printed Signature1 is the default of this
    // structure.
    Ledrane::HashContent content;
    content.hash = "SEFTSA==";
    content.clientDataHash = "Q0RI";
    // Holds four of the characters XML has to escape, and each must come out as its named entity:
    // lt, quot, apos, gt. Quotes are escaped too, although XML does not demand that in element
    // text.
    content.signatureType = "<\"'>";
    Ledrane::TokenOptions options;
    options.generation = Ledrane::Generation::V4;
    // An empty text must print as a single self-closed data element. An opening and a closing tag
    // with nothing between them would mean the same in XML but give different bytes.
    options.session = "";
    Ledrane::Token token = Ledrane::signedHashToken(content, options, fixedSigner());
    // This token is a request, so the hash stands under payload/request, where the builders'
    // answers use payload/response, and client-data-hash is included. The certificates are not in
    // the payload as in the approval token: they form a certificate-chain inside the signature
    // block, next to the name of the algorithm.
    EXPECT_EQ(token.text,
              "<signed-hash-token>\n"
              "\t<signature-field-name>Signature1</signature-field-name>\n"
              "\t<signature-type>&lt;&quot;&apos;&gt;</signature-type>\n"
              "\t<payload>\n"
              "\t\t<request>\n"
              "\t\t\t<hash>SEFTSA==</hash>\n"
              "\t\t\t<hash-algorithm>SHA256</hash-algorithm>\n"
              "\t\t\t<client-data-hash>Q0RI</client-data-hash>\n"
              "\t\t</request>\n"
              "\t</payload>\n"
              "\t<protocol>\n"
              "\t\t<version>4.0</version>\n"
              "\t\t<max-supported-version>4.0</max-supported-version>\n"
              "\t\t<min-required-version>3.0</min-required-version>\n"
              "\t\t<signing-service>Ledrane</signing-service>\n"
              "\t\t<data/>\n"
              "\t</protocol>\n"
              "\t<signature>\n"
              "\t\t<certificate-chain>\n"
              "\t\t\t<certificate>Q0VSVA==</certificate>\n"
              "\t\t</certificate-chain>\n"
              "\t\t<algorithm>SHA256RSA</algorithm>\n"
              "\t\t<value>U0lH</value>\n"
              "\t</signature>\n"
              "</signed-hash-token>\n" + kEnd);
    // For a hash token the signature covers the hash element alone, moved to the left margin, with
    // its line break and a zero byte. The fields, the algorithm and the protocol block are not
    // part of it, in contrast to the approval token, where the signed data takes in all children
    // before the signature.
    EXPECT_EQ(token.signedNode, std::string("<hash>SEFTSA==</hash>\n") + '\0');
}

}  // namespace
