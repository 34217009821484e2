/*
 * Runs the certificate import command on key material written to temporary files, then checks its
 * exit status, its listing and what the platform layer sees afterwards. The command and the
 * in-process calls share one platform root, so a key imported by the command can be opened here by
 * container name. The first test follows a PKCS #12 file through the stores to a signature that
 * OpenSSL verifies. The others cover failed runs and a PEM pair placed in a smart card container,
 * whose key must ask for a PIN.
 */
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/platform/crypt/CryptTestUtil.h"
#include "tests/support/crypt/CertImportTool.h"

namespace cryptest {
namespace {

class ImportToolTest : public CryptTest {
protected:
    // Runs the command with the test's platform root; returns its exit status and output.
    int run(const std::string& args, std::string* output = nullptr) { return ts::runCertImport(root_.path(), args, output); }
};

TEST_F(ImportToolTest, Pkcs12IntoMyThenSignADigest) {
    const std::string p12 = root_.path() + "/user.p12";
    const std::string pw = root_.path() + "/pw.txt";
    // The file carries the whole chain, so the import has to spread it: the user certificate goes
    // to the default store, the intermediate to CA and the root to ROOT.
    ASSERT_TRUE(ts::writePkcs12(p12, pki().user, {pki().intermediate.cert.get(), pki().root.cert.get()}, "s3cret"));
    // The newline is not part of the password, so the tool must drop it for the import to succeed.
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // command runs.
    std::ofstream(pw) << "s3cret\n";
    std::string output;
    ASSERT_EQ(run("--pfx " + p12 + " --password-file " + pw + " --friendly-name Mine", &output), 0) << output;
    ASSERT_EQ(run("--list", &output), 0);
    EXPECT_NE(output.find("CN=Test User, O=Test Org, C=CA"), std::string::npos) << output;
    EXPECT_NE(output.find("[Mine]"), std::string::npos) << output;
    ASSERT_EQ(run("--list --store ca", &output), 0);
    EXPECT_NE(output.find("CN=Test Intermediate"), std::string::npos) << output;
    ASSERT_EQ(run("--list --store ROOT", &output), 0);
    EXPECT_NE(output.find("CN=Test Root"), std::string::npos) << output;

    // The layer finds it in "MY" and signs a digest with the linked key.
    StorePtr my(CertOpenSystemStoreW(nullptr, u"MY"));
    CertPtr c(CertEnumCertificatesInStore(my.get(), nullptr));
    ASSERT_TRUE(c);
    auto info = getKeyProvInfo(c.get());
    ASSERT_TRUE(info);
    // No key type was given on the command line, and the key went to the key exchange slot.
    // Signing below must use this keySpec.
    EXPECT_EQ(info->keySpec, AT_KEYEXCHANGE);
    ProvPtr prov = acquire(info->containerName.c_str(), info->providerName.c_str(), info->providerType, info->flags);
    ASSERT_TRUE(prov);
    Bytes digest(32);
    SHA256(reinterpret_cast<const unsigned char*>("doc"), 3, digest.data());
    HCRYPTHASH rawHash = nullptr;
    ASSERT_TRUE(CryptCreateHash(prov.get(), CALG_SHA_256, nullptr, 0, &rawHash));
    HashPtr h(rawHash);
    // Sets a finished digest as the hash value, so no data goes through CryptHashData.
    ASSERT_TRUE(CryptSetHashParam(h.get(), HP_HASHVAL, digest.data(), 32, 0));
    // 256 bytes is the signature size of a 2048-bit RSA key. The buffer is not trimmed to the
    // returned n, so the user key must have exactly that size.
    DWORD n = 256;
    Bytes sig(n);
    ASSERT_TRUE(CryptSignHashW(h.get(), info->keySpec, nullptr, 0, sig.data(), &n));
    // CryptSignHashW gives the signature little-endian, while OpenSSL expects RSA signatures
    // big-endian.
    std::reverse(sig.begin(), sig.end());
    EVP_PKEY* pub = X509_get0_pubkey(pki().user.cert.get());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    // Naming the digest makes OpenSSL check the SHA-256 identifier inside the PKCS #1 padding, not
    // just the 32 bytes.
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    EXPECT_EQ(EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(ctx);
}

TEST_F(ImportToolTest, WrongPasswordAndUsageFail) {
    const std::string p12 = root_.path() + "/user.p12";
    ASSERT_TRUE(ts::writePkcs12(p12, pki().user, {}, "right"));
    // The command inherits this process's environment, so the variable has to be set before it
    // starts.
    setenv("CERTIMPORT_TEST_PW", "wrong", 1);
    std::string output;
    EXPECT_EQ(run("--pfx " + p12 + " --password-env CERTIMPORT_TEST_PW", &output), 1);
    EXPECT_NE(output.find("wrong password"), std::string::npos) << output;
    // Bad usage exits with 2, apart from the 1 of an import that failed.
    EXPECT_EQ(run("", &output), 2);
    ASSERT_EQ(run("--list", &output), 0);
    // The failed import must leave nothing behind in the default store.
    EXPECT_EQ(output, "");
}

TEST_F(ImportToolTest, PemIntoASmartCardContainer) {
    const std::string certPem = root_.path() + "/c.pem", keyPem = root_.path() + "/k.pem";
    FILE* f = std::fopen(certPem.c_str(), "w");
    PEM_write_X509(f, pki().signer.cert.get());
    std::fclose(f);
    f = std::fopen(keyPem.c_str(), "w");
    // No cipher is given, so the key is written unencrypted and the command needs no password
    // option.
    PEM_write_PrivateKey(f, pki().signer.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    std::string output;
    ASSERT_EQ(run("--cert " + certPem + " --key " + keyPem +
                      " --provider 'eToken Base Cryptographic Provider' --container card1 --signature",
                  &output), 0) << output;
    ASSERT_EQ(run("--list", &output), 0);
    // Spec 2 is AT_SIGNATURE, the result of the --signature option.
    EXPECT_NE(output.find("key: card1 | eToken Base Cryptographic Provider | spec 2"), std::string::npos) << output;
    // The imported card key asks its PIN when it signs.
    setPinPrompt([](const std::u16string&, const std::u16string&) { return false; });
    // Opening the container and hashing must both work without a PIN, although the prompt set
    // above always declines.
    ProvPtr card = acquire(u"card1", u"eToken Base Cryptographic Provider", PROV_RSA_FULL, 0);
    ASSERT_TRUE(card);
    HCRYPTHASH h = nullptr;
    ASSERT_TRUE(CryptCreateHash(card.get(), CALG_SHA1, nullptr, 0, &h));
    HashPtr hash(h);
    ASSERT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>("x"), 1, 0));
    DWORD n = 0;
    // Even the call that only asks for the size needs the PIN, so a declined prompt fails here and
    // not at the second call.
    EXPECT_FALSE(CryptSignHashW(h, AT_SIGNATURE, nullptr, 0, nullptr, &n));
    EXPECT_EQ(platform::GetLastError(), SCARD_W_CANCELLED_BY_USER);
}

}  // namespace
}  // namespace cryptest
