/*
 * Prepares and tears down the surroundings in which validation tests run. The fixture's members
 * come up first, in declaration order, so the server's address is known when SetUp builds the PKI
 * around it and registers its routes. The caches are emptied before and after each test, and the
 * temporary folder is put in place through TMPDIR, which affects the whole process.
 */
#pragma once
// The world of one validation test: a fresh platform root (the user's certificate stores), a private
// temporary folder (the revocation disk cache), empty memory caches, and the test PKI served on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/crypt/Store.h"
#include "project/xol/control/nativebridgecrypto/CrlDownload.h"
#include "project/xol/control/nativebridgecrypto/OcspCache.h"
#include "tests/project/xol/control/nativebridgecrypto/LogCapture.h"
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/http/PkiRoutes.h"
#include "tests/support/platform/PlatformFixture.h"
#include "tests/support/pki/TestPki.h"

namespace nbctest {

class ScopedTmpDir {
public:
    ScopedTmpDir() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char dir[] = "/tmp/nbc-validation-XXXXXX";
        if (mkdtemp(dir)) path_ = dir;
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~ScopedTmpDir() {
        // An empty old_ means TMPDIR was unset or empty before; both end up unset.
        if (old_.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", old_.c_str(), 1);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_, old_;
};

class ValidationTest : public testing::Test {
protected:
    // Lets clients that honour no_proxy reach the loopback server directly, even where a proxy is
    // configured.
    static void SetUpTestSuite() { setenv("no_proxy", "127.0.0.1,localhost", 1); }
    void SetUp() override {
        Nbc::ocspCache().clear();
        Nbc::crlCache().clear();
        testPki = std::make_unique<testsupport::pki::TestPki>(server.baseUrl());
        testsupport::http::servePki(server, *testPki);
    }
    void TearDown() override {
        Nbc::ocspCache().clear();
        Nbc::crlCache().clear();
    }
    // Adds a certificate to one of the user's stores ("ROOT", "CA", "MY").
    static void addToStore(const char* store, const testsupport::pki::Cert& cert) {
        using namespace platform::crypt;
        HCERTSTORE s = CertOpenSystemStoreA(nullptr, store);
        // A failure here leaves only this helper; the calling test carries on.
        ASSERT_NE(s, nullptr);
        auto der = testsupport::pki::certDer(cert.get());
        EXPECT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), static_cast<platform::DWORD>(der.size()),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        CertCloseStore(s, 0);
    }

    testsupport::ScopedPlatformRoot platformRoot;
    ScopedTmpDir tmp;
    LogCapture log;
    testsupport::http::LoopbackHttpServer server;
    // Created in SetUp, so it is null until then.
    std::unique_ptr<testsupport::pki::TestPki> testPki;
};

}  // namespace nbctest
