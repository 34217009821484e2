/*
 * The constructor generates the key, fills in and signs a certificate in memory, and keeps just
 * its DER bytes beside the key. After that sign() and certificateDer() give a matching pair: a
 * signature and the certificate that verifies it. Failing to generate the key, sign the
 * certificate or sign data ends the program.
 */
#pragma once
// One RSA key and a self-signed certificate of it, made once per fuzz program, so that a target can sign
// what the fuzzer gives and reach the code behind a valid signature.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace fuzz {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

class SigningKey {
public:
    SigningKey() : key_(EVP_RSA_gen(2048)) {
        std::unique_ptr<X509, CertFree> cert(X509_new());
        if (!key_ || !cert) std::abort();
        // X.509 versions count from zero, so 2 means v3.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fuzz signer"), -1,
                                   -1, 0);
        // The subject name above belongs to the certificate and is edited in place; the issuer
        // gets a copy, so the CN must be added first.
        X509_set_issuer_name(cert.get(), name);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365 * 10);
        X509_set_pubkey(cert.get(), key_.get());
        // The signature covers every field set above, so signing comes last.
        if (!X509_sign(cert.get(), key_.get(), EVP_sha256())) std::abort();
        const int n = i2d_X509(cert.get(), nullptr);
        der_.resize(static_cast<size_t>(n));
        // i2d_X509 moves the pointer it is given past the bytes it writes, hence a separate p.
        unsigned char* p = der_.data();
        i2d_X509(cert.get(), &p);
    }
    // RSA PKCS#1 v1.5 over SHA-256.
    std::vector<unsigned char> sign(const unsigned char* data, size_t size) const {
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
        size_t n = 0;
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &n, data, size) != 1)
            std::abort();
        // The call without a buffer gives the largest size, 256 bytes for a 2048-bit key; the next
        // call takes n as capacity and returns the true length.
        std::vector<unsigned char> out(n);
        if (EVP_DigestSign(ctx.get(), out.data(), &n, data, size) != 1) std::abort();
        out.resize(n);
        return out;
    }
    const std::vector<unsigned char>& certificateDer() const { return der_; }

private:
    std::unique_ptr<EVP_PKEY, KeyFree> key_;
    std::vector<unsigned char> der_;
};

}  // namespace fuzz
