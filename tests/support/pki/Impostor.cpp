/*
 * Makes altered certificates by replacing the public key and then signing again. impostorOf works
 * on a duplicate, while spoilPublicKey changes the shared certificate in place, so every holder of
 * that Cert sees it.
 */
#include "tests/support/pki/Impostor.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace testsupport::pki {

Cert impostorOf(const X509* cert, const Key& key) {
    Cert copy = adoptCert(X509_dup(const_cast<X509*>(cert)));
    if (!copy || X509_set_pubkey(copy.get(), key.get()) != 1 || X509_sign(copy.get(), key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("cannot make an impostor certificate");
    return copy;
}

void spoilPublicKey(const Cert& cert, const Key& issuerKey) {
    static const unsigned char notAKey[] = {0x30, 0x03, 0x02, 0x01, 0x05};
    // X509_PUBKEY_set0_param takes ownership of the bytes on success, so it needs a heap copy, not
    // the static array.
    auto* bits = static_cast<unsigned char*>(OPENSSL_memdup(notAKey, sizeof notAKey));
    if (!bits ||
        !X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(cert.get()), OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr,
                                bits, sizeof notAKey) ||
        X509_sign(cert.get(), issuerKey.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("cannot spoil a public key");
}

}  // namespace testsupport::pki
