// The CML provider against a fake library built in the test tree and loaded by full path.
#include <filesystem>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/cryptocml/CMLModule.h"
#include "platform/base/Module.h"
#include "tests/common/lib/framework/crypto/ValidationTestSupport.h"
#include "tests/common/lib/framework/crypto/fakecml/FakeCmlControl.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;

const std::string kRoot = FAKE_CML_ROOT;

class CmlValidationTest : public CryptoTest {
protected:
    // The base set-up comes first because configDir_ lies below the root_ folder used here.
    void SetUp() override {
        CryptoTest::SetUp();
        useFolder("fakecml");
        configDir_ = root_.path() + "/cml";
        std::filesystem::create_directories(configDir_);
    }
    // The control block lives inside the loaded library, so it is reset while handle_ still holds
    // that library. The folder override is static and would otherwise carry over into later tests.
    void TearDown() override {
        if (control_) *control_ = FakeCmlControl();
        CmlFcts::setLibraryFolderForTesting("");
        CryptoTest::TearDown();
    }
    void useFolder(const std::string& name) {
        CmlFcts::setLibraryFolderForTesting(kRoot + "/" + name);
        // Loads the same file the module will load. The loader hands out one instance per library,
        // so the control block found here is the one the module's calls see.
        handle_ = platform::loadLibrary(kRoot + "/" + name + "/" + platform::libraryFileName("cmapi"));
        ASSERT_TRUE(handle_);
        control_ = static_cast<FakeCmlControl*>(platform::librarySymbol(handle_.get(), "fakeCmlControl"));
        ASSERT_TRUE(control_);
        *control_ = FakeCmlControl();
    }
    SmartPtr<CMLModule> module() { return CMLModule::create(String(configDir_.c_str()), u"CAPI"); }
    // The default is an empty DER SEQUENCE, so the outcome is decided by the control block and not
    // by certificate contents. The length is given because the second byte is zero and would end a
    // C string.
    CertValidationStatus validate(SmartPtr<CMLModule> m, const ByteBuffer& cert = ByteBuffer("\x30\x00", 2)) {
        return SmartPtr<ICertValidation>::dynamic_from(m->getService(kCertValidation))->validateCert(cert, DateTime::now());
    }
    // Catches ModuleInitException only; another exception type leaves the helper and fails the
    // test.
    std::string reasonOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const ModuleInitException& e) {
            return ansiOf(e.reason().text);
        }
        return "no exception";
    }
    platform::LibraryHandle handle_;
    FakeCmlControl* control_ = nullptr;
    std::string configDir_;
};

TEST_F(CmlValidationTest, SessionAndStatuses) {
    auto m = module();
    EXPECT_EQ(m->getSessionId(), 42u);
    EXPECT_EQ(control_->recordSize, 112u);
    // The folder travels with the session; the current folder is never changed.
    EXPECT_EQ(std::string(control_->folder), configDir_);
    EXPECT_NE(std::filesystem::current_path(), std::filesystem::path(configDir_));

    CertValidationStatus good = validate(m);
    EXPECT_EQ(describe(good), "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=0 code=10 mode=0");
    EXPECT_EQ(ansiOf(good.revocationSource), "http://127.0.0.1:9/end.crl");

    // Status 21 is a result and not an error: the path is marked incomplete and the other findings
    // stay unknown. Status 5 further down has no such meaning and ends in an exception that
    // carries the number and the library function.
    control_->retrieveStatus = 21;
    EXPECT_EQ(describe(validate(m)), "sig=2 exp=2 nyv=2 untr=2 rev=2 self=2 fips=2 path=1 pol=2 code=0 mode=0");
    // 23 without a finding the table maps is not a valid certificate.
    control_->retrieveStatus = 23;
    EXPECT_EQ(validate(m).getOverallStatus(0), 2);
    control_->retrieveStatus = 5;
    try {
        validate(m);
        ADD_FAILURE();
    } catch (const CMLInternalFunctionFailedException& e) {
        EXPECT_EQ(e.status(), 5);
        EXPECT_EQ(ansiOf(e.libraryFunction()), "CM_RetrieveKey");
    }
    EXPECT_EQ(control_->keysOut, 0);   // every validated key was freed, on errors too
    EXPECT_THROW(validate(m, ByteBuffer("X", 1)), UnparsableCertificateException);
    EXPECT_THROW(validate(m, ByteBuffer("Y", 1)), CMLInternalFunctionFailedException);
    // The 5 set above would raise the same exception type by itself, so it is cleared to let the
    // "Z" certificate be the cause.
    control_->retrieveStatus = 0;
    EXPECT_THROW(validate(m, ByteBuffer("Z", 1)), CMLInternalFunctionFailedException);
    // Drops the last reference to the module, which is what ends the session; the next line counts
    // that.
    m.reset();
    EXPECT_EQ(control_->destroyed, 1);
}

TEST_F(CmlValidationTest, ErrorEntries) {
    // `end` tells whether the entry names the end certificate or another one in the path. Code 103
    // sets `exp` for the end certificate but `pol` for an intermediate, and 121 likewise moves
    // from `rev` to `pol`. A code the table does not know, 999, becomes a policy finding so that
    // it cannot pass as valid.
    struct Case {
        int16_t code;
        bool end;
        const char* expected;
    } const cases[] = {
        {101, true, "sig=1 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=0 code=10"},
        {102, true, "sig=0 exp=0 nyv=1 untr=0 rev=0 self=0 fips=0 path=0 pol=0 code=10"},
        {103, true, "sig=0 exp=1 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=0 code=10"},
        {103, false, "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=1 code=10"},
        {117, true, "sig=0 exp=0 nyv=0 untr=0 rev=2 self=0 fips=0 path=0 pol=0 code=10"},
        {117, false, "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=2 code=10"},
        {120, true, "sig=0 exp=0 nyv=0 untr=0 rev=2 self=0 fips=0 path=0 pol=0 code=10"},
        {121, true, "sig=0 exp=0 nyv=0 untr=0 rev=1 self=0 fips=0 path=0 pol=0 code=0"},
        {121, false, "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=1 code=10"},
        {123, true, "sig=0 exp=0 nyv=0 untr=0 rev=1 self=0 fips=0 path=0 pol=0 code=3"},
        {126, true, "sig=0 exp=0 nyv=0 untr=0 rev=1 self=0 fips=0 path=0 pol=0 code=6"},
        {148, true, "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=1 pol=0 code=10"},
        {999, true, "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=1 code=10"},
    };
    auto m = module();
    // The error entries go with status 23, which reports findings instead of failing the call.
    control_->retrieveStatus = 23;
    for (const auto& c : cases) {
        // The control block keeps only a pointer to this local, so the entry must outlive the
        // validation; the pointer is cleared after the loop.
        CmlErrorEntry entry{c.end ? "CN=End" : "CN=Intermediate", c.code, nullptr};
        control_->errors = &entry;
        const std::string got = describe(validate(m));
        // Cuts the text off before the mode, which these cases do not judge.
        EXPECT_EQ(got.substr(0, got.find(" mode=")), c.expected) << c.code << (c.end ? " end" : " other");
    }
    control_->errors = nullptr;
}

TEST_F(CmlValidationTest, LibraryAndSessionProblems) {
    EXPECT_EQ(reasonOf([&] { module(); }), "no exception");
    control_->createStatus = 50;
    EXPECT_EQ(reasonOf([&] { module(); }), "the CML configuration file cannot be found or is invalid.");
    control_->createStatus = 7;
    EXPECT_EQ(reasonOf([&] { module(); }), "the CML library failed to initialize (error 7).");
    // Back to success, so that the next failure can only come from the missing folder.
    control_->createStatus = 0;
    EXPECT_EQ(reasonOf([&] { CMLModule::create(String((configDir_ + "/missing").c_str()), u"CAPI"); }),
              "the working path specified for the CML library was incorrect.");
    try {
        // Differs from the accepted name in case alone. It is a bad argument and not a failed
        // start, hence the separate catch in place of reasonOf.
        CMLModule::create(String(configDir_.c_str()), u"capi");
        ADD_FAILURE();
    } catch (const InvalidArgumentException& e) {
        EXPECT_NE(ansiOf(e.description()).find("CTIL: capi"), std::string::npos);
    }
    // Set directly because useFolder asserts that the library loads, and this folder has none.
    CmlFcts::setLibraryFolderForTesting(root_.path());
    EXPECT_EQ(reasonOf([&] { module(); }), "the CML validation library (libcmapi.so) cannot be found or is corrupt.");
    // Here the main library loads and the second one is absent, so the message has to name the
    // other file.
    useFolder("fakecml-noasn");
    EXPECT_EQ(reasonOf([&] { module(); }), "the CML validation library (libcmlasn.so) cannot be found or is corrupt.");
    useFolder("fakecml-old");
    EXPECT_EQ(reasonOf([&] { module(); }), "an incorrect version of the CML validation library is installed.");
}

// Goes through the manager, so the provider and its folder come from settings instead of being
// passed to the module directly.
TEST_F(CmlValidationTest, ManagerMakesTheCmlModule) {
    auto m = Korvath::CryptoManager::CryptoManager::getInstance(memorySettings(
        {{u"Cryptography/Provider/DefaultCertValidationProvider", u"CML"},
         {u"Cryptography/Provider/CML/ConfigDir", std::u16string(configDir_.begin(), configDir_.end())}}));
    EXPECT_EQ(m->getModuleId(kCertValidation), 2);
    auto v = SmartPtr<ICertValidation>::dynamic_from(m->getService(kCertValidation));
    control_->retrieveStatus = 23;
    // This name differs from the "CN=End" the library reports, so the entry counts as one for
    // another certificate in the path and sets the policy finding, not `revoked`.
    CmlErrorEntry revoked{"CN=Test User", 122, nullptr};
    control_->errors = &revoked;
    // The facade decodes the certificate itself; the fake names every certificate "CN=End".
    const CertValidationStatus s = v->validateCert(derOf(pki().user.cert.get()), DateTime::now());
    EXPECT_EQ(s.policyInvalid, 1);
    // `revoked` is about to go out of scope, and the library must not keep a pointer to it.
    control_->errors = nullptr;
}

}  // namespace
}  // namespace cryptotest
