// The client's builders against its reader and against the stand-in server, which reads and checks the
// client's tokens with its own printer.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/lib/util/Base64.h"
#include "project/xol/control/qivprotocol/SignedApprovalTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedHashTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedToken.h"
#include "project/xol/control/qivprotocol/SignedTokenProtocolBuilder.h"
#include "project/xol/control/qivprotocol/TokenBuilderFactory.h"
#include "tests/project/xol/control/qivprotocol/TokenTestUtil.h"
#include "tests/support/ledrane/LedraneTokens.h"

namespace {

using namespace Korvath::QivProtocol;
using QivTest::ansi;
using QivTest::text;

// A constant answer for the callback that both builder factories take, so the builder choice in
// these tests does not depend on a setting of the machine.
bool pemOff() { return false; }

class RoundTrip : public ::testing::Test {
protected:
    // Both keys are made once for the suite. The client key signs in clientApprovalToken and its
    // certificate is compared later in the test, so signing and checking must use the same object.
    static void SetUpTestSuite() {
        client_ = std::make_unique<Ledrane::SigningKey>("Client user");
        server_ = std::make_unique<Ledrane::SigningKey>("Ledrane server");
    }
    // The pointers are static, so without this reset the keys would live on until static
    // destruction at program exit.
    static void TearDownTestSuite() {
        client_.reset();
        server_.reset();
    }

    // The approval flow in short: protocol, certificates, signed data, signature, print.
    static std::string clientApprovalToken(int maxSupported, const std::string& serverApproval,
                                           const std::string& session) {
        // The approval goes in as pointer and length, so the caller's string has to stay alive and
        // unchanged while the builder is in use.
        Factories::SignedApprovalTokenBuilderFactory factory(nullptr, pemOff, serverApproval.data(),
                                                             serverApproval.size());
        TokenProtocolInfo info;
        // This number decides the version of the printed token: 3 gives "3.0" and 4 gives "4.0",
        // as the first test checks.
        info.maxSupportedMajor = maxSupported;
        ISignedTokenBuilder* raw = nullptr;
        std::unique_ptr<ISignedTokenBuilder> builder(chooseTokenBuilder(factory, raw, info));
        builder->addProtocol(session.c_str());
        CertificateBundle bundle;
        bundle.signerCertificate = client_->certificateBase64().c_str();
        bundle.intermediateCertificates = {"SU5U"};
        builder->addSignatureBlock(bundle);
        Meridane::Util::ByteBuffer data;
        // The text to sign is taken once the protocol and the certificates are in and before the
        // signature value is set. Adding a block after this point would leave the signature
        // covering an older text.
        builder->printer().signedData(data);
        Ledrane::Bytes signature = client_->sign(text(data));
        // The token carries the signature as Base64 text, while sign returns raw bytes.
        builder->setSignatureValue(Ledrane::base64Encode(signature).c_str());
        Meridane::Util::ByteBuffer token;
        builder->printer().print(token);
        return text(token);
    }

    static std::unique_ptr<Ledrane::SigningKey> client_, server_;
};

// Static members that are not inline need this one definition outside the class, otherwise the
// program does not link.
std::unique_ptr<Ledrane::SigningKey> RoundTrip::client_, RoundTrip::server_;

// A full circle: the server signs an approval, the client's reader takes the approval element out,
// the client signs a token around it, and both the server and the client's reader must agree on
// what that token holds.
TEST_F(RoundTrip, TheServersApprovalBecomesAClientTokenTheServerAcceptsAndTheReaderReads) {
    Ledrane::TokenOptions options;
    options.generation = Ledrane::Generation::V4;
    Ledrane::Token serverToken =
        Ledrane::signedApprovalToken(Ledrane::sampleApproval("A-9", true), options, Ledrane::Signer::of(*server_));

    // The reader gives the approval element that the client builds on.
    SignedToken reader;
    bool isSigned = false;
    // ASSERT stops the test here, because the lines below would otherwise build on an approval
    // that was not read.
    ASSERT_TRUE(reader.parse(QivTest::bytes(serverToken.text), "signed-approval-token", "approval", isSigned));
    // Copying by iterators keeps a NUL inside the text, such as the one the hash test finds at the
    // end of signedNodeText, and counts it in the size given to the factory.
    std::string approval(reader.signedNodeText.begin(), reader.signedNodeText.end());

    // The server token is of generation V4 in both rounds, so a "3.0" result shows that the
    // client's version follows maxSupported and not the token the approval came from.
    for (int maxSupported : {3, 4}) {
        SCOPED_TRACE(maxSupported);
        const std::string session = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";
        std::string token = clientApprovalToken(maxSupported, approval, session);

        Ledrane::ClientApproval seen = Ledrane::readClientApprovalToken(token);
        EXPECT_TRUE(seen.signatureValid);
        EXPECT_EQ(seen.session, session);
        EXPECT_EQ(seen.version, maxSupported == 3 ? "3.0" : "4.0");
        EXPECT_EQ(seen.certificate, client_->certificateDer());
        // The element must stay in the client's token but hold no text. A missing element gives a
        // null pointer, hence the ASSERT before it is used.
        const Ledrane::Element* image = seen.root.find("approval/signed-approval-data/new-autograph/imageBytes");
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(image->text.empty());

        SignedToken back;
        ASSERT_TRUE(back.parse(QivTest::bytes(token), "signed-approval-token", "approval", isSigned));
        EXPECT_TRUE(isSigned);
        EXPECT_EQ(back.protocol.versionMajor, maxSupported);
        EXPECT_EQ(back.protocol.value, session);
        // The certificate went in as Base64 text and comes back as DER bytes, so this also checks
        // the decoding.
        EXPECT_EQ(back.signerCertificate, client_->certificateDer());
        EXPECT_EQ(back.signature, seen.signature) << "read from signature/value";
        EXPECT_EQ(ansi(back.intermediateCertificates), std::vector<std::string>{"SU5U"});
        // The reader rebuilds the signed text from the parsed token. It has to equal the server's
        // text byte for byte, since a signature check over any other text would fail.
        Meridane::Util::ByteBuffer data;
        back.signedData(data);
        EXPECT_EQ(text(data), seen.signedData);
    }
}

// Uses the 2.x builder directly, without factory or version choice. The signature is a fixed text,
// as only the reading back is of interest and nothing verifies it.
TEST_F(RoundTrip, The2xApprovalTokenIsReadBackWithItsNumberedCertificates) {
    const std::string approval = "<approval><id>1</id></approval>";
    SignedApprovalTokenBuilder builder(approval.data(), approval.size());
    builder.addProtocol("c2Vzc2lvbg==");
    builder.addSignatureBlock(QivTest::sampleBundle());
    builder.setSignatureValue("U0lH");
    Meridane::Util::ByteBuffer token;
    builder.print(token);
    SignedToken reader;
    bool isSigned = false;
    ASSERT_TRUE(reader.parse(token, "signed-approval-token", "approval", isSigned));
    EXPECT_EQ(reader.protocol.versionMajor, 2);
    EXPECT_EQ(reader.protocol.versionMinor, 1);
    // Signer certificate and signature come back decoded, "Q0VSVA==" as "CERT" and "U0lH" as
    // "SIG", while the intermediate certificates stay Base64 texts in the order of the bundle.
    EXPECT_EQ(std::string(reader.signerCertificate.begin(), reader.signerCertificate.end()), "CERT");
    EXPECT_EQ(ansi(reader.intermediateCertificates), (std::vector<std::string>{"SU5U", "SU5UMg=="}));
    EXPECT_EQ(std::string(reader.signature.begin(), reader.signature.end()), "SIG");
    // An approval token leaves this map empty; the hash test below finds entries in it.
    EXPECT_TRUE(reader.fields.empty());
}

TEST_F(RoundTrip, TheHashResponseCarriesTheEncryptedSignatureAndTheRenewedSession) {
    Ledrane::HashContent content;
    content.hash = "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=";
    content.signatureType = "PAdES";
    content.clientDataHash = "Q0RI";
    Ledrane::TokenOptions options;
    options.generation = Ledrane::Generation::V4;
    Ledrane::Token serverToken = Ledrane::signedHashToken(content, options, Ledrane::Signer::of(*server_));

    SignedToken reader;
    bool isSigned = false;
    ASSERT_TRUE(reader.parse(QivTest::bytes(serverToken.text), "signed-hash-token", "hash", isSigned));

    // What the hash flow does: the hash element's text, a signature encrypted for the server (stood in
    // for here by a fixed text), the session text.
    Factories::SignedHashTokenBuilderFactory factory(nullptr, pemOff, content.hash.c_str(), &reader.fields);
    ISignedTokenBuilder* raw = nullptr;
    // Here the version comes from the protocol read out of the server's token, so the V4 token
    // leads to a "4.0" response.
    std::unique_ptr<ISignedTokenBuilder> builder(chooseTokenBuilder(factory, raw, reader.protocol));
    // No signature value is set in this flow: the encrypted signature travels as the content,
    // which is why the response has no signature element.
    builder->setContent("RU5DUllQVEVE");
    builder->addProtocol("bmV3LXNlc3Npb24=");
    builder->addSignatureBlock(QivTest::sampleBundle());
    Meridane::Util::ByteBuffer response;
    builder->printer().print(response);

    Ledrane::ClientHashResponse seen = Ledrane::readClientHashResponse(text(response));
    EXPECT_EQ(seen.version, "4.0");
    EXPECT_EQ(seen.session, "bmV3LXNlc3Npb24=");
    EXPECT_EQ(std::string(seen.signedHash.begin(), seen.signedHash.end()), "ENCRYPTED");
    // The signature type from the server's token is repeated in the response, but the client data
    // hash, which was set as well, is left out.
    EXPECT_EQ(seen.root.find("signature-type")->text, "PAdES");
    EXPECT_EQ(seen.root.find("client-data-hash"), nullptr);
    EXPECT_EQ(seen.root.find("signature"), nullptr);

    // The reader takes a response as well: its signed node is "signed-hash".
    SignedToken back;
    ASSERT_TRUE(back.parse(response, "signed-hash-token", "hash", isSigned));
    // The node's text ends with a newline and a NUL. The NUL is appended to a std::string because
    // a comparison with a plain literal would stop before it.
    EXPECT_EQ(text(back.signedNodeText), std::string("<signed-hash>RU5DUllQVEVE</signed-hash>\n") + '\0');
    EXPECT_EQ(back.fields.at("hash-algorithm"), "SHA256");
    EXPECT_EQ(back.fields.at("signature-type"), "PAdES");
    EXPECT_EQ(back.protocol.value, "bmV3LXNlc3Npb24=");
}

}  // namespace
