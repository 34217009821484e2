// The choice of the answer's protocol generation, and the builders the two factories make.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project/xol/control/qivprotocol/ErrorCode.h"
#include "project/xol/control/qivprotocol/SignedApprovalTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedHashTokenBuilder.h"
#include "project/xol/control/qivprotocol/SignedTokenProtocolBuilder.h"
#include "project/xol/control/qivprotocol/TokenBuilderFactory.h"
#include "tests/project/xol/control/qivprotocol/TokenTestUtil.h"

namespace {

using namespace Korvath::QivProtocol;
using Factories::TokenBuilderFactory;

// The factories ask a plain function; the tests steer it through these, reset by the fixture.
bool g_pemFilesSigning = false;
std::vector<std::pair<int, std::string>> g_log;

bool pemFilesSigning() { return g_pemFilesSigning; }

// Takes printf-style arguments like the factories' log function and stores the finished line, so
// tests compare whole texts. vsnprintf cuts a line at 511 characters plus the terminator.
void recordLog(int level, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_log.emplace_back(level, line);
}

class Factory : public ::testing::Test {
protected:
    void SetUp() override {
        g_pemFilesSigning = false;
        g_log.clear();
    }
    // Resetting afterwards as well keeps the switch and the log of one test from reaching tests
    // that do not use this fixture.
    void TearDown() override { SetUp(); }
};

// Records which generation was asked for.
class RecordingFactory : public TokenBuilderFactory {
public:
    RecordingFactory() : TokenBuilderFactory(recordLog, pemFilesSigning) {}
    ISignedTokenBuilder*& create2x(ISignedTokenBuilder*& out) override { return made(2, out); }
    ISignedTokenBuilder*& create3x(ISignedTokenBuilder*& out) override { return made(3, out); }
    ISignedTokenBuilder*& create4x(ISignedTokenBuilder*& out) override { return made(4, out); }
    // Empty until one of the create methods runs, which lets a test tell that no builder was asked
    // for at all.
    std::optional<int> generation;

private:
    // Notes the number and hands back the caller's own variable untouched; no builder is created,
    // so nothing has to be deleted.
    ISignedTokenBuilder*& made(int g, ISignedTokenBuilder*& out) {
        generation = g;
        return out;
    }
};

struct ChoiceCase {
    const char* name;
    int minRequired, maxSupported, maxSupportedMinor;
    bool pemFiles;
    int expected;  // 0: UNSUPPORTED_LEDRANE
};

// Factory already derives from ::testing::Test. WithParamInterface adds just the parameter, where
// TestWithParam would bring in a second Test base.
class Choice : public Factory, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(Choice, PicksTheGenerationFromMajorNumbers) {
    const ChoiceCase& c = GetParam();
    g_pemFilesSigning = c.pemFiles;
    TokenProtocolInfo info;
    info.minRequiredMajor = c.minRequired;
    info.maxSupportedMajor = c.maxSupported;
    info.maxSupportedMinor = c.maxSupportedMinor;
    RecordingFactory factory;
    ISignedTokenBuilder* out = nullptr;
    if (c.expected == 0) {
        try {
            chooseTokenBuilder(factory, out, info);
            FAIL() << "no error";
        } catch (ERROR_CODE e) {
            EXPECT_EQ(e, UNSUPPORTED_LEDRANE);
        }
        // The refusal has to come before a create method is called, otherwise a builder could be
        // left behind with no owner.
        EXPECT_FALSE(factory.generation.has_value());
    } else {
        // The comparison of addresses proves that the caller's variable itself is returned, not a
        // copy of the pointer.
        EXPECT_EQ(&chooseTokenBuilder(factory, out, info), &out);
        EXPECT_EQ(factory.generation, c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Choice,
                         ::testing::Values(ChoiceCase{"Max3", 1, 3, 0, false, 3},
                                           ChoiceCase{"Max3MinorIgnored", 1, 3, 9, false, 3},
                                           ChoiceCase{"Max3PemFiles", 1, 3, 0, true, 0},
                                           ChoiceCase{"Max4", 1, 4, 0, false, 4},
                                           ChoiceCase{"Max4PemFiles", 1, 4, 0, true, 4},
                                           ChoiceCase{"Max7", 1, 7, 0, false, 4},
                                           ChoiceCase{"Max2", 1, 2, 1, false, 0},
                                           ChoiceCase{"InitialRecord", 1, 1, 0, false, 0},
                                           ChoiceCase{"MinRequired4Max3", 4, 3, 0, false, 0},
                                           ChoiceCase{"MinRequired5", 5, 7, 0, false, 4},
                                           ChoiceCase{"MinRequired3Max3", 3, 3, 0, false, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Lives for the whole test run, so the pointer and length given to the factories stay valid.
const std::string kApproval = "<approval><id>1</id></approval>";

std::string printed(ISignedTokenBuilder& builder) {
    Meridane::Util::ByteBuffer out;
    builder.printer().print(out);
    return QivTest::text(out);
}

TEST_F(Factory, ApprovalFactoryBuildsEachGenerationWithItsWriterAndLogLine) {
    for (bool pem : {false, true}) {
        g_pemFilesSigning = pem;
        g_log.clear();
        Factories::SignedApprovalTokenBuilderFactory factory(recordLog, pemFilesSigning, kApproval.data(), kApproval.size());
        // One out variable serves all three calls. Each create method overwrites it and returns a
        // reference to it, and the unique_ptr on the same line takes ownership before the next
        // call replaces the pointer.
        ISignedTokenBuilder* raw = nullptr;
        std::unique_ptr<ISignedTokenBuilder> v2(factory.create2x(raw));
        std::unique_ptr<ISignedTokenBuilder> v3(factory.create3x(raw));
        std::unique_ptr<ISignedTokenBuilder> v4(factory.create4x(raw));
        EXPECT_EQ(raw, v4.get());
        // One line per builder, in call order and at level 3, the same with and without PEM files
        // signing.
        EXPECT_EQ(g_log, (std::vector<std::pair<int, std::string>>{{3, "Building signed-approval-token v. 2.x...\n"},
                                                                   {3, "Building signed-approval-token v. 3.x...\n"},
                                                                   {3, "Building signed-approval-token v. 4.x...\n"}}));
        auto* b2 = dynamic_cast<SignedApprovalTokenBuilder*>(v2.get());
        ASSERT_NE(b2, nullptr);
        EXPECT_EQ(b2->protocolBuilder(), nullptr) << "the 2.x writer comes on first use";
        auto* b3 = dynamic_cast<SignedApprovalTokenBuilder3x*>(v3.get());
        ASSERT_NE(b3, nullptr);
        EXPECT_NE(dynamic_cast<SignedTokenProtocolBuilder3x*>(b3->protocolBuilder()), nullptr);
        // The cast to the 3.x writer would also succeed for a class derived from it, so this
        // second check rules out a 4.x writer.
        EXPECT_EQ(dynamic_cast<SignedTokenProtocolBuilder4x*>(b3->protocolBuilder()), nullptr);
        EXPECT_EQ(b3->protocolBuilder()->signingServiceType(), SIGNING_SERVICE_CLIENT) << "3.x is always Client";
        auto* b4 = dynamic_cast<SignedApprovalTokenBuilder4x*>(v4.get());
        ASSERT_NE(b4, nullptr);
        ASSERT_NE(dynamic_cast<SignedTokenProtocolBuilder4x*>(b4->protocolBuilder()), nullptr);
        EXPECT_EQ(v4->lookupName(SIGNING_SERVICE_NAME), std::string(pem ? "PemFilesClient" : "Client"));
        EXPECT_STREQ(v4->lookupName(CERTIFICATE_LIST_PATH), "payload/certificate");
        // The 2.x builder has no certificate list path, and the lookup answers with null instead
        // of an empty string.
        EXPECT_EQ(v2->lookupName(CERTIFICATE_LIST_PATH), nullptr);
        // The protocol block enters the tree with this call, so it must come before printing. PEM
        // files signing raises the minimum version in that block from 3.0 to 4.0.
        v4->addProtocol("s");
        EXPECT_NE(printed(*v4).find(pem ? "<min-required-version>4.0</min-required-version>"
                                        : "<min-required-version>3.0</min-required-version>"),
                  std::string::npos);
    }
}

TEST_F(Factory, HashFactoryBuildsEachGenerationWithItsWriterAndLogLine) {
    // Handed over by address, so the map has to outlive the factory and its create calls.
    const std::map<std::string, std::string> fields{{"signature-field-name", "F"}, {"client-data-hash", "C"}};
    for (bool pem : {false, true}) {
        g_pemFilesSigning = pem;
        g_log.clear();
        Factories::SignedHashTokenBuilderFactory factory(recordLog, pemFilesSigning, "SEFTSA==", &fields);
        ISignedTokenBuilder* raw = nullptr;
        std::unique_ptr<ISignedTokenBuilder> v2(factory.create2x(raw));
        std::unique_ptr<ISignedTokenBuilder> v3(factory.create3x(raw));
        std::unique_ptr<ISignedTokenBuilder> v4(factory.create4x(raw));
        EXPECT_EQ(g_log, (std::vector<std::pair<int, std::string>>{{3, "Building signed-hash-token v. 2.x...\n"},
                                                                   {3, "Building signed-hash-token v. 3.x...\n"},
                                                                   {3, "Building signed-hash-token v. 4.x...\n"}}));
        EXPECT_NE(dynamic_cast<SignedHashTokenBuilder*>(v2.get()), nullptr);
        // The fields and the hash are in the tree as soon as the builder is constructed; no
        // setContent call is needed before printing.
        EXPECT_NE(printed(*v2).find("<client-data-hash>C</client-data-hash>"), std::string::npos);
        auto* b3 = dynamic_cast<SignedHashResponseBuilder3x*>(v3.get());
        ASSERT_NE(b3, nullptr);
        EXPECT_EQ(b3->protocolBuilder()->signingServiceType(), SIGNING_SERVICE_CLIENT);
        // The same map goes to all three generations, but the 3.x response leaves client-data-hash
        // out.
        EXPECT_EQ(printed(*v3).find("client-data-hash"), std::string::npos);
        auto* b4 = dynamic_cast<SignedHashResponseBuilder4x*>(v4.get());
        ASSERT_NE(b4, nullptr);
        ASSERT_NE(dynamic_cast<SignedTokenProtocolBuilder4x*>(b4->protocolBuilder()), nullptr);
        EXPECT_EQ(b4->protocolBuilder()->signingServiceType(),
                  pem ? SIGNING_SERVICE_PEM_FILES_CLIENT : SIGNING_SERVICE_CLIENT);
        // The constructor's hash stands in signed-hash until setContent replaces it.
        EXPECT_NE(printed(*v4).find("<signed-hash>SEFTSA==</signed-hash>"), std::string::npos);
    }
}

TEST_F(Factory, ChosenThroughTheFactoryWithPemFilesSigningAnswersIn4xAsPemFilesClient) {
    g_pemFilesSigning = true;
    TokenProtocolInfo info;
    info.maxSupportedMajor = 4;
    Factories::SignedApprovalTokenBuilderFactory factory(recordLog, pemFilesSigning, kApproval.data(), kApproval.size());
    ISignedTokenBuilder* raw = nullptr;
    // chooseTokenBuilder returns the out variable by reference, and the unique_ptr takes over the
    // builder it points to.
    std::unique_ptr<ISignedTokenBuilder> builder(chooseTokenBuilder(factory, raw, info));
    builder->addProtocol("s");
    std::string token = printed(*builder);
    EXPECT_NE(token.find("<signing-service>PemFilesClient</signing-service>"), std::string::npos);
    // The 4.x block carries the session text in data, where 2.x and 3.x use value.
    EXPECT_NE(token.find("<data>s</data>"), std::string::npos);
}

TEST_F(Factory, AFailedConstructionStoresNothing) {
    // The end tag of approval arrives while the inner element is still open, so the parse in the
    // builder's constructor fails.
    const std::string bad = "<approval><unclosed></approval>";
    Factories::SignedApprovalTokenBuilderFactory factory(recordLog, pemFilesSigning, bad.data(), bad.size());
    ISignedTokenBuilder* out = nullptr;
    EXPECT_THROW(factory.create3x(out), rapidxml::parse_error);
    // The out variable may be written only after construction has succeeded. Otherwise the caller
    // would hold a pointer to an object that never came to life.
    EXPECT_EQ(out, nullptr);
}

TEST_F(Factory, WithoutASwitchPemFilesSigningCountsAsOff) {
    // All four arguments are null: log function, switch, hash and fields. create4x must cope with
    // each of them, and the signing service falls back to Client.
    Factories::SignedHashTokenBuilderFactory factory(nullptr, nullptr, nullptr, nullptr);
    ISignedTokenBuilder* raw = nullptr;
    std::unique_ptr<ISignedTokenBuilder> builder(factory.create4x(raw));
    EXPECT_STREQ(builder->lookupName(SIGNING_SERVICE_NAME), "Client");
}

}  // namespace
