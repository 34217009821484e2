/*
 * Wraps an RSA key and its certificate with OpenSSL: signing, block-wise decryption, signature
 * verification, and the Base64 helpers used for tokens. Both constructors finish by caching the
 * certificate's DER encoding, which certificateBase64 turns into text. sign and verifySignature
 * are counterparts, both hashing the data with SHA-256. sign and decrypt throw std::runtime_error
 * on failure, whereas verifySignature answers false.
 */
#include "tests/support/ledrane/LedraneKey.h"

#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/rsa.h>

namespace Ledrane {

namespace {

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("Ledrane key: ") + what); }

}  // namespace

SigningKey::SigningKey(std::string_view commonName, int bits) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        fail("key generation");
    key_.reset(raw);

    certificate_.reset(X509_new());
    X509* cert = certificate_.get();
    // X.509 versions count from zero, so 2 means v3.
    if (!cert || X509_set_version(cert, 2) != 1) fail("certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x1ED2A);
    // Starting an hour back tolerates a clock that runs slightly behind; validity ends 365 days
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(cert);
    std::string cn(commonName);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Issuer equals subject and the key signs its own certificate, so it is self-signed.
    X509_set_issuer_name(cert, name);
    if (X509_set_pubkey(cert, key_.get()) != 1 || X509_sign(cert, key_.get(), EVP_sha256()) <= 0) fail("certificate signing");
    // The first i2d_X509 call only measures; the second writes and advances the pointer it is
    // given, so it gets a separate variable.
    int length = i2d_X509(cert, nullptr);
    if (length <= 0) fail("certificate encoding");
    certificateDer_.resize(static_cast<std::size_t>(length));
    unsigned char* out = certificateDer_.data();
    i2d_X509(cert, &out);
}

SigningKey::SigningKey(EVP_PKEY* key, X509* certificate) {
    // Takes its own reference to each object, so the caller still holds and releases its own. Each
    // count is raised before the member takes the pointer, so a throw on the way does not release
    // a reference that was not taken.
    if (!key || !certificate || EVP_PKEY_up_ref(key) != 1) fail("key");
    key_.reset(key);
    if (X509_up_ref(certificate) != 1) fail("certificate");
    certificate_.reset(certificate);
    int length = i2d_X509(certificate, nullptr);
    if (length <= 0) fail("certificate encoding");
    certificateDer_.resize(static_cast<std::size_t>(length));
    unsigned char* out = certificateDer_.data();
    i2d_X509(certificate, &out);
}

std::string SigningKey::certificateBase64() const { return base64Encode(certificateDer_); }

Bytes SigningKey::sign(std::string_view data) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    // Called with no buffer, EVP_DigestSign reports the largest signature size; the second call
    // writes the signature and sets the true length, hence the resize.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
        fail("signing");
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1)
        fail("signing");
    signature.resize(length);
    return signature;
}

Bytes SigningKey::decrypt(const Bytes& data) const {
    // Each RSA block is as long as the modulus: 256 bytes for a 2048-bit key, holding at most 245
    // bytes of content under PKCS#1 v1.5 padding. A 256-byte signature thus needs two blocks, 512
    // bytes, whose plaintexts are joined in order. Empty input gives empty output.
    const std::size_t block = static_cast<std::size_t>(EVP_PKEY_get_size(key_.get()));
    if (data.size() % block != 0) fail("encrypted data is not a whole number of blocks");
    Bytes plain;
    for (std::size_t at = 0; at < data.size(); at += block) {
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
        if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
            fail("decryption");
        Bytes out(block);
        // Goes in as the buffer's capacity and comes back as the plaintext length, so it is set
        // anew for each block.
        std::size_t length = out.size();
        if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, data.data() + at, block) != 1) fail("decryption");
        plain.insert(plain.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return plain;
}

bool verifySignature(const Bytes& certificateDer, std::string_view data, const Bytes& signature) {
    const unsigned char* in = certificateDer.data();
    X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(certificateDer.size())));
    if (!cert) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

std::string base64Encode(const Bytes& bytes) {
    if (bytes.empty()) return {};
    // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // appends: 5 bytes give 4 * 2 + 1 = 9, cut to 8 below.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string base64Encode(std::string_view bytes) { return base64Encode(Bytes(bytes.begin(), bytes.end())); }

Bytes base64Decode(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() % 4 != 0) throw std::runtime_error("not Base64");
    Bytes out(text.size() / 4 * 3);
    int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) throw std::runtime_error("not Base64");
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives a length of 3, and taking off 2
    // leaves the single byte 'A'.
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

}  // namespace Ledrane
