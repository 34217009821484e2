/*
 * Wraps raw OpenSSL pointers in shared owners and converts certificates, CRLs and keys to and from
 * DER, PEM and base64. PEM output is written to a memory BIO and copied out as a string; DER
 * output goes through derOf. The parsers report bad input as a null owner, not by throwing.
 */
#include "tests/support/pki/PkiTypes.h"

#include <openssl/pem.h>

#include <fstream>
#include <stdexcept>

namespace testsupport::pki {
namespace {
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The data belongs to the BIO and has no terminating zero, so it is copied by length before the
// BIO is freed.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n));
}
}  // namespace

Cert adoptCert(X509* x) { return Cert(x, X509_free); }
Key adoptKey(EVP_PKEY* k) { return Key(k, EVP_PKEY_free); }
Crl adoptCrl(X509_CRL* c) { return Crl(c, X509_CRL_free); }

Bytes certDer(const X509* cert) { return derOf(cert, i2d_X509, "i2d_X509"); }

std::string certPem(const X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return bioText(bio.get());
}

Cert certFromDer(const Bytes& der) {
    // d2i_X509 advances the pointer it is given, hence a separate variable.
    const unsigned char* p = der.data();
    return adoptCert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Reads the first certificate only: a chain with the leaf in front gives the leaf. The BIO reads
// straight from `pem` without copying it.
Cert certFromPem(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return adoptCert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Bytes crlDer(const X509_CRL* crl) { return derOf(crl, i2d_X509_CRL, "i2d_X509_CRL"); }

std::string crlPem(const X509_CRL* crl) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509_CRL(bio.get(), const_cast<X509_CRL*>(crl));
    return bioText(bio.get());
}

std::string keyPem(const EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio.get());
}

Bytes publicKeyDer(const EVP_PKEY* key) { return derOf(key, i2d_PUBKEY, "i2d_PUBKEY"); }

std::string base64(const Bytes& bytes) {
    // Four characters per started group of three bytes, plus the zero EVP_EncodeBlock appends. For
    // 5 bytes that is 4 * 2 + 1 = 9, and the resize to n = 8 drops the zero.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string base64(const std::string& bytes) { return base64(asBytes(bytes)); }

// Whitespace is removed first, so wrapped text is accepted; what remains must be a multiple of
// four long.
Bytes unbase64(const std::string& text) {
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
    if (clean.size() % 4 != 0) return {};
    Bytes out(clean.size() / 4 * 3 + 1);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts padding as zero bytes. "TQ==" yields n = 3 with two '=' at the end,
    // so one real byte is kept.
    size_t pad = 0;
    if (!clean.empty() && clean.back() == '=') ++pad;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string base64Url(const std::string& bytes) {
    std::string text = base64(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    // The URL alphabet differs from the standard one in just these two characters.
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes asBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers it as well.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace testsupport::pki
