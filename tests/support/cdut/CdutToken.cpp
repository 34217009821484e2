/*
 * Builds compact tokens by hand, so a test can pair any header with any signature. The caller
 * makes the header text first, with headerJson() or on its own, and passes it with the payload to
 * one of the signing functions. Those never look inside either text, so the alg a header names
 * need not match the signature it gets. Failures of the RSA calls are thrown as
 * std::runtime_error.
 */
#include "tests/support/cdut/CdutToken.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace testsupport::cdut {
namespace {
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
}  // namespace

std::string headerJson(const std::vector<pki::Cert>& chain, const std::string& alg) {
    std::string x5c;
    // The chain's order is kept in x5c, so the signer's certificate goes first. The entries are
    // plain Base64 of the DER, as JWS requires, unlike the base64url of the token's three parts.
    for (const auto& cert : chain) x5c += (x5c.empty() ? "\"" : ",\"") + pki::base64(pki::certDer(cert.get())) + "\"";
    return "{\"alg\":\"" + alg + "\",\"typ\":\"JWT\",\"x5c\":[" + x5c + "]}";
}

std::string signRs256(const std::string& header, const std::string& payload, const EVP_PKEY* key) {
    // The signature covers the encoded text with its dot, not the raw JSON, so this exact string
    // is both signed and sent.
    std::string input = pki::base64Url(header) + "." + pki::base64Url(payload);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    size_t length = 0;
    // With a null output buffer the call only reports the largest signature size, which sizes the
    // buffer for the real call below.
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, const_cast<EVP_PKEY*>(key)) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) != 1)
        throw std::runtime_error("RS256 signing failed");
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
        throw std::runtime_error("RS256 signing failed");
    signature.resize(length);
    return input + "." + pki::base64Url(signature);
}

std::string signHs256(const std::string& header, const std::string& payload, const std::string& secret) {
    std::string input = pki::base64Url(header) + "." + pki::base64Url(payload);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
    return input + "." + pki::base64Url(std::string(reinterpret_cast<char*>(mac), length));
}

std::string unsigned_(const std::string& header, const std::string& payload) {
    // The closing dot stays, so the token still has three parts, the last one empty.
    return pki::base64Url(header) + "." + pki::base64Url(payload) + ".";
}

std::string oaepEncryptBase64(const std::string& plain, const EVP_PKEY* recipient) {
    // OAEP with its default SHA-1 takes 2 * 20 + 2 = 42 bytes of each block. A 2048-bit key leaves
    // 256 - 42 = 214, so 500 bytes of text go as 214, 214 and 72 and come out as 3 * 256 = 768
    // bytes before Base64.
    const size_t block = static_cast<size_t>(EVP_PKEY_get_size(recipient)) - 42;
    pki::Bytes out;
    for (size_t at = 0; at < plain.size(); at += block) {
        std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(const_cast<EVP_PKEY*>(recipient), nullptr));
        const size_t n = std::min(block, plain.size() - at);
        size_t length = 0;
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
            EVP_PKEY_encrypt(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(plain.data() + at),
                             n) != 1)
            throw std::runtime_error("OAEP encryption failed");
        pki::Bytes part(length);
        if (EVP_PKEY_encrypt(ctx.get(), part.data(), &length, reinterpret_cast<const unsigned char*>(plain.data() + at),
                             n) != 1)
            throw std::runtime_error("OAEP encryption failed");
        part.resize(length);
        out.insert(out.end(), part.begin(), part.end());
    }
    return pki::base64(out);
}

}  // namespace testsupport::cdut
