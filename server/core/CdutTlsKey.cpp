/*
 * Checks with OpenSSL that a private key belongs to a certificate, and clears key material from
 * memory. A missing, unreadable or mismatched key or certificate gives the same plain false.
 */
#include "server/core/CdutTlsKey.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "server/core/CdutText.h"

namespace Server {

bool keyMatchesCertificate(const std::string& keyPem, const std::string& certificateText) {
    // Needs a name of its own: the memory BIO reads this string in place, so it must outlive
    // certBio.
    const std::string certificatePem = toPemCertificate(certificateText);
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
        BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())),
                                                     BIO_free);
    if (!certBio || !keyBio) return false;
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    // An empty pass phrase: a key that still asks for one is not the plain key the server can serve with.
    char empty[] = "";
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, empty), EVP_PKEY_free);
    const bool match = cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
    // A failed parse leaves entries in the thread's error queue, where a later TLS call could take
    // them for its own.
    ERR_clear_error();
    return match;
}

void wipe(std::string& text) {
    // A plain memset before clear() could be optimised away. The order matters too, since clear()
    // sets the size to 0 without erasing the bytes.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

void wipe(std::vector<unsigned char>& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace Server
