// The stand-in server's tokens of every generation, read by the client's reader.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "project/xol/control/qivprotocol/SignedToken.h"
#include "tests/project/xol/control/qivprotocol/TokenTestUtil.h"
#include "tests/support/ledrane/LedraneTokens.h"

namespace {

using Korvath::QivProtocol::ProtocolExtension;
using Korvath::QivProtocol::SignedToken;
using Ledrane::Generation;
using QivTest::ansi;
using QivTest::text;

// Builds tokens with the Ledrane generator, has SignedToken parse them, and compares what the
// reader gives with what the generator put in. The fixture makes one signing key per test suite;
// the token helpers sign with it and readGood checks the reader's certificate against it, so
// tokens must be built inside a running test. Good tokens go through readGood, which also verifies
// the signature from the reader's own output. Altered tokens go through Variants, where the
// outcome is either a refusal or a failed signature check, apart from the few that must still
// pass. The last tests cover version texts, extension handlers and reuse of one reader.
class LedraneTokenReader : public ::testing::Test {
protected:
    // The parameterized fixtures below inherit this pair, so each of their suites also starts with
    // a new key and drops it at its end.
    static void SetUpTestSuite() { key_ = std::make_unique<Ledrane::SigningKey>(); }
    static void TearDownTestSuite() { key_.reset(); }

    static Ledrane::Signer signer() { return Ledrane::Signer::of(*key_); }

    static Ledrane::Token approvalToken(const Ledrane::TokenOptions& options) {
        return Ledrane::signedApprovalToken(Ledrane::sampleApproval("A-17", true), options, signer());
    }
    static Ledrane::Token hashToken(const Ledrane::TokenOptions& options, Ledrane::HashContent content = {}) {
        // An empty hash is replaced here, so clearing content.hash does not give a token without
        // one. A test that wants the element gone must name it in options.omit, as
        // HashRequestWithoutHash does with "payload/request/hash".
        if (content.hash.empty()) content.hash = "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=";
        return Ledrane::signedHashToken(content, options, signer());
    }

    // Parses, and checks what every good signed token must give.
    static void readGood(SignedToken& reader, const Ledrane::Token& token, const char* root, const char* main) {
        // Starts as false, so the check below shows that parse set it.
        bool isSigned = false;
        // An ASSERT leaves only this helper, not the test that called it. After a failed parse the
        // caller goes on and its own checks fail too, on a reader that was not filled.
        ASSERT_TRUE(reader.parse(QivTest::bytes(token.text), root, main, isSigned)) << token.text;
        EXPECT_TRUE(isSigned);
        EXPECT_EQ(reader.signerCertificate, key_->certificateDer());
        EXPECT_EQ(reader.signature, token.signature);
        EXPECT_EQ(text(reader.signedNodeText), token.signedNode);
        Meridane::Util::ByteBuffer data;
        // The signed bytes are rebuilt by the reader and compared with those the generator signed.
        // The verification below then uses only the reader's certificate, data and signature, so
        // it holds only if these three fit together and not merely each on its own.
        reader.signedData(data);
        EXPECT_EQ(text(data), token.signedData);
        EXPECT_TRUE(Ledrane::verifySignature(reader.signerCertificate, text(data), reader.signature));
    }

    // Static because the suite setup functions are static and the key must outlast the fixture
    // object that is made for each test. It is null before the setup and after the teardown.
    static std::unique_ptr<Ledrane::SigningKey> key_;
};

std::unique_ptr<Ledrane::SigningKey> LedraneTokenReader::key_;

// A token layout together with the version the reader must report for it, for example V2 with 2
// and 1 for a token of version 2.1.
struct GenerationCase {
    Generation generation;
    int major, minor;
};

class ApprovalGenerations : public LedraneTokenReader, public ::testing::WithParamInterface<GenerationCase> {};

TEST_P(ApprovalGenerations, ReadsProtocolCertificatesSignatureAndSignedNode) {
    Ledrane::TokenOptions options;
    options.generation = GetParam().generation;
    // Differs from the version of each generation, so a reader that mixed up the two version
    // elements would be noticed.
    options.maxSupported = "4.1";
    // Two different entries, so the comparison below also covers their order.
    options.intermediates = {"SU5UMQ==", "SU5UMg=="};
    // For V2 these lists stay empty, and the comparisons at the end then require the reader to
    // report empty lists too.
    if (options.generation != Generation::V2) {
        options.roots = {"Uk9PVA=="};
        options.crls = {"Q1JM"};
        options.ocsps = {"T0NTUA=="};
    }
    Ledrane::Token token = approvalToken(options);
    SignedToken reader;
    readGood(reader, token, "signed-approval-token", "approval");
    EXPECT_EQ(reader.protocol.versionMajor, GetParam().major);
    EXPECT_EQ(reader.protocol.versionMinor, GetParam().minor);
    EXPECT_EQ(reader.protocol.maxSupportedMajor, 4);
    EXPECT_EQ(reader.protocol.maxSupportedMinor, 1);
    EXPECT_EQ(reader.protocol.minRequiredMajor, 1) << "never read from a token";
    EXPECT_EQ(reader.protocol.value, options.session);
    EXPECT_EQ(ansi(reader.intermediateCertificates), options.intermediates);
    EXPECT_EQ(ansi(reader.rootCertificates), options.roots);
    EXPECT_EQ(ansi(reader.crls), options.crls);
    EXPECT_EQ(ansi(reader.ocspResponses), options.ocsps);
}

// The major number alone makes the test names V2, V3 and V4. A second case with the same major
// number would need another name, since names must be unique within a suite.
INSTANTIATE_TEST_SUITE_P(Generations, ApprovalGenerations,
                         ::testing::Values(GenerationCase{Generation::V2, 2, 1}, GenerationCase{Generation::V3, 3, 0},
                                           GenerationCase{Generation::V4, 4, 0}),
                         [](const auto& info) { return "V" + std::to_string(info.param.major); });

class HashGenerations : public LedraneTokenReader, public ::testing::WithParamInterface<GenerationCase> {};

// There is no V2 case: the 2.x layout looks for "hash" directly under the root, and the variant
// HashTokenOfVersion21 below shows that such a token is refused.
TEST_P(HashGenerations, ReadsFieldsChainAndTheHashElement) {
    Ledrane::TokenOptions options;
    options.generation = GetParam().generation;
    options.intermediates = {"SU5UMQ=="};
    Ledrane::HashContent content;
    content.clientDataHash = "Y2xpZW50LWRhdGEtaGFzaA==";
    content.signatureType = "PAdES";
    content.hashAlgorithm = "SHA384";
    Ledrane::Token token = hashToken(options, content);
    SignedToken reader;
    readGood(reader, token, "signed-hash-token", "hash");
    EXPECT_EQ(reader.protocol.versionMajor, GetParam().major);
    EXPECT_EQ(reader.protocol.value, options.session);
    EXPECT_EQ(ansi(reader.intermediateCertificates), options.intermediates);
    // The whole map is compared, so a field too many fails as well as a missing one. The field
    // name and the signature algorithm are not set in this test and come from the defaults of
    // HashContent. The key "signature/algorithm" carries its parent's name.
    std::map<std::string, std::string> expected{{"signature-field-name", "Signature1"},
                                                {"signature-type", "PAdES"},
                                                {"hash-algorithm", "SHA384"},
                                                {"client-data-hash", "Y2xpZW50LWRhdGEtaGFzaA=="},
                                                {"signature/algorithm", "SHA256RSA"}};
    EXPECT_EQ(reader.fields, expected);
}

TEST_P(HashGenerations, AbsentOptionalFieldsTakeTheirDefaults) {
    Ledrane::TokenOptions options;
    options.generation = GetParam().generation;
    Ledrane::HashContent content;
    // Only these two need clearing. The signature type and the client data hash are left as
    // HashContent has them, and the checks below expect both to be absent from the token.
    content.hashAlgorithm.clear();
    content.signatureAlgorithm.clear();
    Ledrane::Token token = hashToken(options, content);
    SignedToken reader;
    readGood(reader, token, "signed-hash-token", "hash");
    EXPECT_EQ(reader.fields.at("signature-type"), "Vurar");
    EXPECT_EQ(reader.fields.at("hash-algorithm"), "SHA256");
    EXPECT_EQ(reader.fields.at("signature/algorithm"), "SHA256RSA");
    // The client data hash has no default: its key stays out of the map instead of standing there
    // with an empty value. Code that reads it must therefore look it up first.
    EXPECT_EQ(reader.fields.count("client-data-hash"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Generations, HashGenerations,
                         ::testing::Values(GenerationCase{Generation::V3, 3, 0}, GenerationCase{Generation::V4, 4, 0}),
                         [](const auto& info) { return "V" + std::to_string(info.param.major); });

// Broken variants: the reader either refuses them, or reads them and the signature check fails.
struct VariantCase {
    const char* name;
    bool hash;  // signed hash token, else signed approval token
    Ledrane::TokenOptions options;
    // What parse must return.
    bool readable;
    // Compared only when readable is true, since the test ends early for a refused token.
    bool signatureHolds;
};

// Each entry of omit is the path of an element below the root, with slashes between the names:
// "payload" drops the whole element, "payload/certificate" only that child.
Ledrane::TokenOptions opts(Generation generation, std::vector<std::string> omit = {}) {
    Ledrane::TokenOptions o;
    o.generation = generation;
    o.omit = std::move(omit);
    return o;
}

// Takes the options by value and returns the changed copy, so a case can be written as one
// expression. The change is a plain function pointer, which means that the lambdas passed here
// must not capture anything.
Ledrane::TokenOptions with(Ledrane::TokenOptions o, void (*change)(Ledrane::TokenOptions&)) {
    change(o);
    return o;
}

class Variants : public LedraneTokenReader, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(Variants, AreRefusedOrFailTheSignatureCheck) {
    const VariantCase& c = GetParam();
    Ledrane::Token token = c.hash ? hashToken(c.options) : approvalToken(c.options);
    SignedToken reader;
    bool isSigned = false;
    bool read = reader.parse(QivTest::bytes(token.text), c.hash ? "signed-hash-token" : "signed-approval-token",
                             c.hash ? "hash" : "approval", isSigned);
    ASSERT_EQ(read, c.readable) << token.text;
    // Must be empty for refused tokens too: all variants are well-formed XML, so a refusal comes
    // from the structure of the token and not from the parser.
    EXPECT_TRUE(reader.parseError().empty());
    if (!read) return;
    Meridane::Util::ByteBuffer data;
    reader.signedData(data);
    // A missing signature value counts as a signature that does not hold, and verifySignature is
    // then not called.
    bool holds = !reader.signature.empty() &&
                 Ledrane::verifySignature(reader.signerCertificate, text(data), reader.signature);
    EXPECT_EQ(holds, c.signatureHolds);
}

// Setting version changes only the label and keeps the layout of the generation, which is how the
// mismatched cases arise: V3 labelled 4.0 has "value" where "data" is expected. Extension ids are
// lists of uint32_t, so 4294967296, one above the largest value 4294967295, is refused. The
// critical extension that gets a 4.x token refused leaves a 3.x token readable with a valid
// signature.
INSTANTIATE_TEST_SUITE_P(
    Ledrane, Variants,
    ::testing::Values(
        VariantCase{"TamperedSignature", false, with(opts(Generation::V3), [](auto& o) { o.tamperSignature = true; }),
                    true, false},
        VariantCase{"ContentChangedAfterSigning", true,
                    with(opts(Generation::V4), [](auto& o) { o.tamperAfterSigning = true; }), true, false},
        VariantCase{"ApprovalWithoutSignatureValue", false, opts(Generation::V4, {"signature/value"}), true, false},
        VariantCase{"HashWithoutSignatureValue", true, opts(Generation::V3, {"signature/value"}), true, false},
        VariantCase{"VersionWithoutDot", false, with(opts(Generation::V3), [](auto& o) { o.version = "3"; }), false,
                    false},
        VariantCase{"VersionMissing", true, opts(Generation::V4, {"protocol/version"}), false, false},
        // Read in the 2.x layout, where "hash" stands directly under the root.
        VariantCase{"HashTokenOfVersion21", true, with(opts(Generation::V3), [](auto& o) { o.version = "2.1"; }),
                    false, false},
        VariantCase{"Version4WithValueInsteadOfData", false,
                    with(opts(Generation::V3), [](auto& o) { o.version = "4.0"; }), false, false},
        VariantCase{"Version3WithDataInsteadOfValue", false,
                    with(opts(Generation::V4), [](auto& o) { o.version = "3.0"; }), false, false},
        VariantCase{"Version4WithoutSigningService", true, opts(Generation::V4, {"protocol/signing-service"}), false,
                    false},
        VariantCase{"Version3WithoutSigningService", false, opts(Generation::V3, {"protocol/signing-service"}), true,
                    true},
        VariantCase{"Approval3xWithoutCertificates", false, opts(Generation::V3, {"payload/certificate"}), false,
                    false},
        VariantCase{"Approval4xWithoutCertificates", false, opts(Generation::V4, {"payload"}), true, false},
        VariantCase{"Approval2xWithoutSignature", false, opts(Generation::V2, {"signature"}), false, false},
        VariantCase{"HashWithoutSignature", true, opts(Generation::V4, {"signature"}), false, false},
        VariantCase{"HashWithoutCertificateChain", true, opts(Generation::V3, {"signature/certificate-chain"}), false,
                    false},
        VariantCase{"HashWithoutFieldName", true, opts(Generation::V3, {"signature-field-name"}), false, false},
        VariantCase{"HashWithoutPayload", true, opts(Generation::V3, {"payload"}), false, false},
        VariantCase{"HashRequestWithoutHash", true, opts(Generation::V4, {"payload/request/hash"}), false, false},
        VariantCase{"ApprovalWithoutApproval", false, opts(Generation::V3, {"approval"}), false, false},
        VariantCase{"CriticalUnknownExtension", false,
                    with(opts(Generation::V4), [](auto& o) { o.extensions = {{"true", "1.2.3", "x"}}; }), false,
                    false},
        VariantCase{"NonCriticalExtension", true,
                    with(opts(Generation::V4), [](auto& o) { o.extensions = {{"false", "1.2.3", "x"}}; }), true,
                    true},
        VariantCase{"ExtensionIdWithoutDigits", false,
                    with(opts(Generation::V4), [](auto& o) { o.extensions = {{"false", "1.x", "x"}}; }), false,
                    false},
        VariantCase{"ExtensionIdOutOfRange", false,
                    with(opts(Generation::V4), [](auto& o) { o.extensions = {{"false", "1.4294967296", ""}}; }),
                    false, false},
        VariantCase{"CriticalExtensionInVersion3IsIgnored", true,
                    with(opts(Generation::V3), [](auto& o) { o.extensions = {{"true", "1.2.3", "x"}}; }), true,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LedraneTokenReader, ProtocolVersionTextsAreReadAsTheServerWroteThem) {
    Ledrane::TokenOptions options;
    options.version = "3.9";
    // Each part is read as a whole number: "10.25" gives major 10 and minor 25, so neither part is
    // limited to one digit.
    options.maxSupported = "10.25";
    SignedToken reader;
    bool isSigned = false;
    ASSERT_TRUE(reader.parse(QivTest::bytes(approvalToken(options).text), "signed-approval-token", "approval", isSigned));
    EXPECT_EQ(reader.protocol.versionMinor, 9);
    EXPECT_EQ(reader.protocol.maxSupportedMajor, 10);
    EXPECT_EQ(reader.protocol.maxSupportedMinor, 25);

    options.maxSupported.clear();  // absent: 4.0
    // The same reader parses again, so 4.0 also shows that the 10.25 of the first token is not
    // kept.
    ASSERT_TRUE(reader.parse(QivTest::bytes(approvalToken(options).text), "signed-approval-token", "approval", isSigned));
    EXPECT_EQ(reader.protocol.maxSupportedMajor, 4);
    EXPECT_EQ(reader.protocol.maxSupportedMinor, 0);
}

TEST_F(LedraneTokenReader, ApprovalWithoutProtocolIsReadInThe2xLayout) {
    Ledrane::Token token = approvalToken(opts(Generation::V2, {"protocol"}));
    SignedToken reader;
    readGood(reader, token, "signed-approval-token", "approval");
    // The missing element selects the 2.x layout, but the version is reported as 0.0 and not as
    // 2.1. A protocol element that lacks its version is another matter: the variant VersionMissing
    // is refused.
    EXPECT_EQ(reader.protocol.versionMajor, 0);
    EXPECT_EQ(reader.protocol.versionMinor, 0);
}

// Records what it is asked and answers as told.
class RecordingHandler : public Korvath::QivProtocol::IExtensionHandler {
public:
    explicit RecordingHandler(bool answer) : answer_(answer) {}
    bool handle(const ProtocolExtension& extension, SignedToken&) override {
        // Kept as a copy, so that the test can look at it after parse has returned.
        seen.push_back(extension);
        return answer_;
    }
    std::vector<ProtocolExtension> seen;

private:
    bool answer_;
};

TEST_F(LedraneTokenReader, HandlersAreAskedFromTheLastRegisteredAndMayTakeACriticalExtension) {
    Ledrane::TokenOptions options = opts(Generation::V4);
    // The blank before the first id is deliberate: the id must still be read as 1, 3, 6, 1, 4.
    options.extensions = {{"true", " 1.3.6.1.4", "payload"}, {"false", "2.5", ""}};
    Ledrane::Token token = approvalToken(options);
    // The reader gets plain pointers to the handlers. They are declared before it and so are
    // destroyed after it.
    RecordingHandler first(false), last(true);
    SignedToken reader(&first);
    reader.addExtensionHandler(&last);
    bool isSigned = false;
    // With no handler a critical extension makes parse return false, as CriticalUnknownExtension
    // shows. Here the true from last is what lets the token through.
    ASSERT_TRUE(reader.parse(QivTest::bytes(token.text), "signed-approval-token", "approval", isSigned));
    ASSERT_EQ(last.seen.size(), 2u);
    // The handler that was added later took both extensions, so the one given to the constructor
    // was not asked. Non-critical extensions are offered to handlers as well.
    EXPECT_TRUE(first.seen.empty());
    EXPECT_TRUE(last.seen[0].critical);
    EXPECT_EQ(last.seen[0].id, (std::vector<uint32_t>{1, 3, 6, 1, 4}));
    EXPECT_EQ(last.seen[0].data, "payload");
    EXPECT_FALSE(last.seen[1].critical);
    EXPECT_EQ(last.seen[1].id, (std::vector<uint32_t>{2, 5}));
}

TEST_F(LedraneTokenReader, OneReaderReadsSeveralTokensInTurn) {
    SignedToken reader;
    bool isSigned = false;
    Ledrane::TokenOptions v2 = opts(Generation::V2);
    v2.intermediates = {"SU5U"};
    ASSERT_TRUE(reader.parse(QivTest::bytes(approvalToken(v2).text), "signed-approval-token", "approval", isSigned));
    // Makes sure that there is something to clear; otherwise the check for an empty list after the
    // second token would prove nothing.
    ASSERT_FALSE(reader.intermediateCertificates.empty());
    Ledrane::Token hash = hashToken(opts(Generation::V4));
    readGood(reader, hash, "signed-hash-token", "hash");
    EXPECT_TRUE(reader.intermediateCertificates.empty());
    EXPECT_EQ(reader.fields.count("signature-field-name"), 1u);
    EXPECT_EQ(reader.protocol.versionMajor, 4);
}

}  // namespace
