// A stand-in for the outside PFS library: the certificate setting names a PEM certificate file, the key
// setting a PEM private-key file. It hands back the certificate's DER and the key's PKCS#8 DER as its key
// material, and signs SHA-256 digests with that key. Knobs for the tests: a certificate setting
// "code:<n>" returns n; a file "<certificate>.renamed" makes it hand back "<certificate>.renamed" as the
// new setting.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "project/xol/control/ceremony/PfsLibrary.h"

namespace {
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileClose>;
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

bool exists(const std::string& path) { return File(std::fopen(path.c_str(), "rb")) != nullptr; }
}  // namespace

extern "C" __attribute__((visibility("default"))) int PfsGetCertificateEx(int, std::string& certificateSetting,
                                                                           std::string& keySetting,
                                                                           std::vector<unsigned char>& certificate,
                                                                           std::vector<unsigned char>& key) {
    if (certificateSetting.empty() || keySetting.empty()) return 11;
    if (certificateSetting.rfind("code:", 0) == 0) return std::stoi(certificateSetting.substr(5));
    if (exists(certificateSetting + ".renamed")) certificateSetting += ".renamed";
    File cf(std::fopen(certificateSetting.c_str(), "rb"));
    File kf(std::fopen(keySetting.c_str(), "rb"));
    if (!cf || !kf) return 2;
    std::unique_ptr<X509, X509Free> cert(PEM_read_X509(cf.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(PEM_read_PrivateKey(kf.get(), nullptr, nullptr, nullptr));
    if (!cert || !pkey) return 3;
    unsigned char* out = nullptr;
    int n = i2d_X509(cert.get(), &out);
    if (n <= 0) return 4;
    certificate.assign(out, out + n);
    OPENSSL_free(out);
    out = nullptr;
    n = i2d_PrivateKey(pkey.get(), &out);
    if (n <= 0) return 4;
    key.assign(out, out + n);
    OPENSSL_clear_free(out, static_cast<size_t>(n));
    return 0;
}

extern "C" __attribute__((visibility("default"))) int PfsSign(const std::vector<unsigned char>& key,
                                                               const std::vector<unsigned char>& hash,
                                                               std::vector<unsigned char>& signature) {
    const unsigned char* p = key.data();
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        key.empty() ? nullptr : d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.size())));
    if (!pkey) return 5;
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    size_t length = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, hash.data(), hash.size()) <= 0)
        return 6;
    signature.resize(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, hash.data(), hash.size()) <= 0) return 7;
    signature.resize(length);
    return 0;
}
