#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/core/TlsFiles.h"
#include "server/core/TlsPassphrase.h"
#include "material/BuiltinMaterial.h"
#include "tests/support/memory/FreedMemoryWatch.h"

namespace fs = std::filesystem;
using namespace Server;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

X509Ptr certificate(std::string_view pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
}

// The clear pass phrase is handed over, and no working copy of it goes back to the heap.
TEST(BuiltinMaterial, DecryptingThePassPhraseLeavesNoCopyInFreedMemory) {
    std::string phrase(Meridane::Material::encryptedPassphrase());
    ASSERT_TRUE(decryptKeyPassphrase(phrase));
    std::string again(Meridane::Material::encryptedPassphrase());
    size_t leftBehind = 0;
    {
        testsupport::memory::FreedMemoryWatch watch(phrase);
        ASSERT_TRUE(decryptKeyPassphrase(again));
        leftBehind = watch.totalHits();
    }
    EXPECT_EQ(again, phrase);
    EXPECT_EQ(leftBehind, 0u);
}

TEST(BuiltinMaterial, ThePassPhraseDecryptsTheKeyThatMatchesTheChainedCertificate) {
    std::string phrase(Meridane::Material::encryptedPassphrase());
    ASSERT_TRUE(decryptKeyPassphrase(phrase));
    std::string again(Meridane::Material::encryptedPassphrase());
    ASSERT_TRUE(decryptKeyPassphrase(again));
    EXPECT_EQ(phrase, again);
    // The build folder keeps the clear pass phrase the material was made with.
    const char* material = std::getenv("MERIDANE_MATERIAL_PATH");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(phrase, readFile(fs::path(material) / "passphrase.txt"));

    auto keyPem = Meridane::Material::tlsEncryptedKeyPem();
    BioPtr bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())), BIO_free);
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, phrase.data()), EVP_PKEY_free);
    ASSERT_TRUE(key);
    auto cert = certificate(Meridane::Material::tlsCertificatePem());
    auto ca = certificate(Meridane::Material::tlsCaCertificatePem());
    ASSERT_TRUE(cert && ca);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    X509_STORE_add_cert(store.get(), ca.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr);
    EXPECT_EQ(X509_verify_cert(ctx.get()), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    for (auto pem : {Meridane::Material::cdutSignerPem(), Meridane::Material::codeSigningPem(),
                     Meridane::Material::trustedCertificatesPem()})
        EXPECT_TRUE(certificate(pem));
}

// The CA a browser is asked to trust vouches for the loopback names only, and is not the maker CA.
TEST(BuiltinMaterial, TheTlsCaIsLimitedToTheLoopbackNamesAndItsKeyIsGone) {
    auto ca = certificate(Meridane::Material::tlsCaCertificatePem());
    auto maker = certificate(Meridane::Material::caCertificatePem());
    ASSERT_TRUE(ca && maker);
    EXPECT_NE(X509_cmp(ca.get(), maker.get()), 0);
    const int at = X509_get_ext_by_NID(ca.get(), NID_name_constraints, -1);
    ASSERT_GE(at, 0);
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(ca.get(), at)), 1);
    std::unique_ptr<NAME_CONSTRAINTS, decltype(&NAME_CONSTRAINTS_free)> nc(
        static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca.get(), NID_name_constraints, nullptr, nullptr)),
        NAME_CONSTRAINTS_free);
    ASSERT_TRUE(nc);
    EXPECT_LE(sk_GENERAL_SUBTREE_num(nc->excludedSubtrees), 0);   // none (an absent list counts -1)
    std::vector<std::string> permitted;
    for (int i = 0; i < sk_GENERAL_SUBTREE_num(nc->permittedSubtrees); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i)->base;
        const ASN1_STRING* value = name->type == GEN_DNS ? name->d.dNSName : name->type == GEN_IPADD ? name->d.iPAddress : nullptr;
        ASSERT_TRUE(value) << "name type " << name->type;
        permitted.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                               static_cast<size_t>(ASN1_STRING_length(value)));
    }
    const std::string v4 = std::string("\x7f\0\0\x01", 4) + std::string(4, '\xff');
    const std::string v6 = std::string(15, '\0') + '\x01' + std::string(16, '\xff');
    EXPECT_EQ(permitted, (std::vector<std::string>{"localhost", v4, v6}));
    // The maker CA issues the rest, never the TLS certificate.
    auto tls = certificate(Meridane::Material::tlsCertificatePem());
    EXPECT_EQ(X509_check_issued(ca.get(), tls.get()), X509_V_OK);
    EXPECT_NE(X509_check_issued(maker.get(), tls.get()), X509_V_OK);
    const char* material = std::getenv("MERIDANE_MATERIAL_PATH");
    ASSERT_NE(material, nullptr);
    EXPECT_FALSE(fs::exists(fs::path(material) / "localhost-ca.key"));
}

TEST(PassPhrase, DamagedCiphertextFailsAndLeavesTheText) {
    std::vector<uint8_t> out;
    EXPECT_EQ(aesCbcDecrypt({}, out, builtinKdfSecret()), 7);
    EXPECT_EQ(aesCbcDecrypt(std::vector<uint8_t>(17, 1), out, builtinKdfSecret()), 14);
    std::string text = "AAAAAAAAAAAAAAAAAAAAAA==";   // 16 bytes that do not decrypt to valid padding
    std::string before = text;
    EXPECT_FALSE(decryptKeyPassphrase(text, KdfSecret{"wrongpasswrd", "saltsalt", "0000000000000000"}));
    EXPECT_EQ(text, before);
}

class TlsFileTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/qiv-tls-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    size_t count() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }
};

TEST_F(TlsFileTest, BuiltinFilesArePrivateAndGoAway) {
    fs::path current = dir / "data" / "localhost.pem";
    {
        TlsFiles files = createTlsFiles("", "", dir.string(), current.string());
        for (const TempFile* f : {&files.certificate, &files.key, &files.ca}) {
            ASSERT_FALSE(f->path().empty());
            struct stat st {};
            ASSERT_EQ(::stat(f->path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_EQ(readFile(files.key.path()), Meridane::Material::tlsEncryptedKeyPem());
        EXPECT_EQ(readFile(files.ca.path()), Meridane::Material::tlsCaCertificatePem());
        EXPECT_EQ(readFile(current), Meridane::Material::tlsCertificatePem());
    }
    EXPECT_EQ(count(), 1u);   // only the data folder stays
}

TEST_F(TlsFileTest, GivenMaterialIsWrittenUnchanged) {
    TlsFiles files = createTlsFiles("CHAIN", "KEY", dir.string(), "");
    EXPECT_EQ(readFile(files.certificate.path()), "CHAIN");
    EXPECT_EQ(readFile(files.key.path()), "KEY");
    files.removeAll();
    EXPECT_EQ(count(), 0u);
}

TEST_F(TlsFileTest, AnUnwritableFolderGivesEmptyPaths) {
    TempFile f = writeTlsFile("x", (dir / "missing").string());
    EXPECT_TRUE(f.path().empty());
}

}  // namespace
