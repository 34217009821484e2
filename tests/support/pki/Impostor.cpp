#include "tests/support/pki/Impostor.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace testsupport::pki {

Cert impostorOf(const X509* cert, const Key& key) {
    Cert copy = adoptCert(X509_dup(const_cast<X509*>(cert)));
    if (!copy || X509_set_pubkey(copy.get(), key.get()) != 1 || X509_sign(copy.get(), key.get(), EVP_sha256()) <= 0)
        throw std::runtime_error("cannot make an impostor certificate");
    return copy;
}

}  // namespace testsupport::pki
