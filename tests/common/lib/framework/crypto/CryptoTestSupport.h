#pragma once
// Fixture of the framework's crypto tests: a private platform root, the test PKI, and identities put
// into the user's "MY" store with meridane-certimport, as a user would.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/String.h"
#include "tests/support/crypt/TestPki.h"

namespace cryptotest {

namespace ts = testsupport::crypt;
using Korvath::Util::ByteBuffer;
using Korvath::Util::String;

ByteBuffer toBuffer(const ts::Bytes& bytes);
ByteBuffer derOf(X509* cert);
ByteBuffer sha256(const std::string& text);
std::string ansiOf(const String& text);
// Verifies a PKCS#1 v1.5 signature (most significant byte first) of a digest with plain OpenSSL.
bool opensslVerifies(X509* cert, const char* digestName, const ByteBuffer& digest, const ByteBuffer& signature);

// How a signing call failed: kind 0 login cancelled, 1 key not found, 2 internal failure (with its error code
// and CryptoAPI function), -1 no exception.
struct SignFailure {
    int kind = -1;
    uint32_t code = 0;
    std::string api;
};
SignFailure signFailureOf(const std::function<void()>& sign);

// The CryptoAPI trace lines written since the fixture started (level, text).
std::vector<std::pair<int, std::string>>& capiLines();

class CryptoTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    static const ts::TestPki& pki() {
        static ts::TestPki p;
        return p;
    }
    // Writes the certificate (and key when given) as PEM and runs meridane-certimport with `options`.
    void import(X509* cert, EVP_PKEY* key, const std::string& options);
    int runImport(const std::string& args, std::string* output = nullptr);
    ts::Identity makeIdentity(const ts::CertSpec& spec);

    ts::ScopedPlatformRoot root_;
    int files_ = 0;
};

}  // namespace cryptotest
