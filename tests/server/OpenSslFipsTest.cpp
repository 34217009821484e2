/*
 * Death tests of the FIPS provider set-up: an attempt runs in a child process, which turns its
 * result into an exit code and its error text into a bracketed line on standard error. The parent
 * matches just those two, so providers loaded by one attempt cannot reach the next test. The
 * failing cases point the set-up at a folder that lacks something or holds an altered
 * configuration.
 */
#include "server/core/OpenSslFips.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace {

std::string outDir() { return std::getenv("MERIDANE_OUT_DIR"); }

// Runs the set-up on `folder` in this (child) process and ends it: exit 0 on success, 1 with the text on
// standard error on failure.
[[noreturn]] void runSetUp(const std::string& folder) {
    Server::ProviderList providers;
    std::string error;
    bool ok = providers.initOpenSslFips(folder, error) == 0;
    std::cerr << "[" << error << "]" << std::endl;
    // _Exit runs no static destructors or exit handlers, so nothing after the set-up can change
    // the code.
    std::_Exit(ok ? 0 : 1);
}

class FipsSetUp : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        char tmpl[] = "/tmp/qiv-fips-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FipsSetUp, SucceedsWithTheProviderBesideTheExecutable) {
    EXPECT_EXIT(runSetUp(outDir()), ::testing::ExitedWithCode(0), "\\[\\]");
}

TEST_F(FipsSetUp, AMissingConfigurationFailsWithTheOpenSslErrors) {
    EXPECT_EXIT(runSetUp(dir.string()), ::testing::ExitedWithCode(1),
                "\\[Failed to load OpenSSL configuration. OpenSSL error:\n\t");
}

TEST_F(FipsSetUp, AMissingProviderModuleFails) {
    // With the configuration alone in the folder, the set-up gets past loading it and fails at the
    // module.
    fs::copy_file(outDir() + "/openssl.cnf", dir / "openssl.cnf");
    EXPECT_EXIT(runSetUp(dir.string()), ::testing::ExitedWithCode(1), "\\[Failed to load OpenSSL FIPS provider. ");
}

TEST_F(FipsSetUp, AConfigurationThatActivatesTheDefaultProviderIsRefused) {
    fs::copy_file(outDir() + "/fips.so", dir / "fips.so");
    std::ifstream in(outDir() + "/openssl.cnf");
    std::string cnf((std::istreambuf_iterator<char>(in)), {});
    size_t at = cnf.find("fips = fips_sect");
    ASSERT_NE(at, std::string::npos);
    // The entry joins the section that already activates FIPS; the section appended below switches
    // the default provider on.
    cnf.insert(at, "default = default_sect\n");
    cnf += "\n[default_sect]\nactivate = 1\n";
    std::ofstream(dir / "openssl.cnf") << cnf;
    EXPECT_EXIT(runSetUp(dir.string()), ::testing::ExitedWithCode(1),
                "\\[OpenSSL default provider is unexpectedly available.\\]");
}

TEST(OpenSslErrorText, IsEmptyWithoutPendingErrors) { EXPECT_EQ(Server::openSslErrorText(), ""); }

}  // namespace
