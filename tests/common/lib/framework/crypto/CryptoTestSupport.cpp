/*
 * Gives the crypto tests their common ground: byte conversions, a signature check that relies on
 * OpenSSL alone, and a fixture that isolates process-wide state. SetUp points the CryptoAPI log at
 * collect, which appends to the list behind capiLines, and TearDown puts the shared hooks back.
 * Identities are made in memory by makeIdentity and reach the store only through import, which
 * writes PEM files under the fixture's root and runs the import tool on them.
 */
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/cryptocapi/CapiLog.h"
#include "common/lib/framework/profile/ProfileManager.h"
#include "platform/crypt/testing/TestHooks.h"
#include "tests/support/crypt/CertImportTool.h"

namespace cryptotest {

ByteBuffer toBuffer(const ts::Bytes& bytes) { return ByteBuffer(bytes.data(), static_cast<int>(bytes.size())); }
ByteBuffer derOf(X509* cert) { return toBuffer(ts::der(cert)); }

ByteBuffer sha256(const std::string& text) {
    unsigned char d[32];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    return ByteBuffer(d, 32);
}

std::string ansiOf(const String& text) { return text.ansi(); }

// The input is the finished digest, not the message. Setting the digest type makes OpenSSL also
// check the algorithm identifier inside the padding, so a signature made for another hash fails. A
// null context or an unknown digest name ends the chain early and gives false.
bool opensslVerifies(X509* cert, const char* digestName, const ByteBuffer& digest, const ByteBuffer& signature) {
    EVP_PKEY* pub = X509_get0_pubkey(cert);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    const EVP_MD* md = EVP_get_digestbyname(digestName);
    const bool ok = ctx && md && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 &&
                    EVP_PKEY_verify(ctx, signature.data(), static_cast<size_t>(signature.size()), digest.data(),
                                    static_cast<size_t>(digest.size())) == 1;
    // The context is freed on the failure path too; OpenSSL accepts null here. The public key is
    // borrowed from the certificate and must not be freed.
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// Turns the exception into plain values that a test table can compare. An exception of another
// type is not caught and fails the calling test.
SignFailure signFailureOf(const std::function<void()>& sign) {
    SignFailure failure;
    try {
        sign();
    } catch (const Korvath::Crypto::LoginCancelException&) {
        failure.kind = 0;
    } catch (const Korvath::Crypto::KeyNotFoundException&) {
        failure.kind = 1;
    } catch (const Korvath::Crypto::CAPIInternalFunctionFailedException& e) {
        failure.kind = 2;
        failure.code = e.errorCode();
        failure.api = ansiOf(e.apiFunction());
    }
    return failure;
}

// The list is a function-local static, so it exists from first use and is shared by every test in
// the process. A reference to it stays valid, but SetUp empties it.
std::vector<std::pair<int, std::string>>& capiLines() {
    static std::vector<std::pair<int, std::string>> lines;
    return lines;
}

namespace {
void collect(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Longer lines are cut to 1023 characters plus the terminator.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    capiLines().emplace_back(level, buffer);
}
}  // namespace

// A derived fixture with its own SetUp or TearDown has to call these as well, or it loses the log
// capture and the cleanup.
void CryptoTest::SetUp() {
    capiLines().clear();
    Korvath::Crypto::setCapiLogFunction(&collect);
}

// All of these outlive the fixture object, so a fault, prompt or manager left in place would leak
// into the next test.
void CryptoTest::TearDown() {
    Korvath::CryptoManager::CryptoManager::resetForTesting();
    Korvath::ProfileManager::resetForTesting();
    Korvath::Crypto::resetCapiLogFunctionForTesting();
    platform::crypt::clearFaults();
    platform::crypt::setPinPrompt({});
}

int CryptoTest::runImport(const std::string& args, std::string* output) {
    return ts::runCertImport(root_.path(), args, output);
}

// The ASSERT macros return from this function only, so after a failed import the calling test goes
// on, already marked as failed. The counter keeps file names apart: the first call writes
// import1.crt and, with a key, import1.key.
void CryptoTest::import(X509* cert, EVP_PKEY* key, const std::string& options) {
    const std::string base = root_.path() + "/import" + std::to_string(++files_);
    FILE* f = std::fopen((base + ".crt").c_str(), "w");
    ASSERT_TRUE(f);
    PEM_write_X509(f, cert);
    std::fclose(f);
    std::string args = "--cert " + base + ".crt";
    if (key) {
        f = std::fopen((base + ".key").c_str(), "w");
        ASSERT_TRUE(f);
        // With no cipher given the key is written unencrypted, so the tool needs no passphrase.
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        args += " --key " + base + ".key";
    }
    std::string output;
    ASSERT_EQ(runImport(args + " " + options, &output), 0) << output;
}

// The certificate is issued by the test intermediate over a fresh 2048-bit key, so two identities
// with the same spec still differ in key.
ts::Identity CryptoTest::makeIdentity(const ts::CertSpec& spec) {
    ts::Identity id;
    id.key = ts::makeRsaKey(2048);
    id.cert = ts::makeCert(spec, id.key.get(), pki().intermediate.cert.get(), pki().intermediate.key.get());
    return id;
}

}  // namespace cryptotest
