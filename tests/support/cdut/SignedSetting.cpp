/*
 * Builds signed setting texts and loads PEM material from a folder named by an environment
 * variable. A text grows from the inside out: the expiry and value are joined and signed, then the
 * signature and its length go in front, and the whole is base64. The key and certificate loaders
 * both read through materialFile, so a missing variable or file reaches their callers as its
 * exceptions.
 */
#include "tests/support/cdut/SignedSetting.h"

#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport::cdut {

std::string signedSetting(const std::string& value, int64_t expiry, const EVP_PKEY* key) {
    pki::Bytes data;
    // Shifting gives the same byte order on any host: 258 becomes 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<unsigned char>(static_cast<uint64_t>(expiry) >> (8 * i)));
    data.insert(data.end(), value.begin(), value.end());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, const_cast<EVP_PKEY*>(key)) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
        throw std::runtime_error("setting signature failed");
    // The first call only reports an upper bound for the size; the second sets the real length,
    // hence the resize.
    pki::Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1)
        throw std::runtime_error("setting signature failed");
    signature.resize(length);
    // The length takes two bytes, low byte first, so a 256-byte signature starts with 00 01.
    pki::Bytes out{static_cast<unsigned char>(length & 0xFF), static_cast<unsigned char>(length >> 8)};
    out.insert(out.end(), signature.begin(), signature.end());
    out.insert(out.end(), data.begin(), data.end());
    return pki::base64(out);
}

std::string materialFile(const std::string& name) {
    const char* dir = std::getenv("MERIDANE_MATERIAL_PATH");
    if (!dir) throw std::runtime_error("MERIDANE_MATERIAL_PATH is not set");
    std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read material file " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pki::Key materialKey(const std::string& name) {
    std::string pem = materialFile(name);
    // The BIO reads the string's memory without copying it, so pem has to outlive bio.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    pki::Key key = pki::adoptKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) throw std::runtime_error("cannot read material key " + name);
    return key;
}

pki::Cert materialCert(const std::string& name) { return pki::certFromPem(materialFile(name)); }

}  // namespace testsupport::cdut
