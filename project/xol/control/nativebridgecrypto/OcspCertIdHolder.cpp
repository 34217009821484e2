#include "project/xol/control/nativebridgecrypto/OcspCertIdHolder.h"

namespace Nbc {
namespace {

// SHA-1 fetched once: the built-in handle is fetched again at every digest, two per id.
const EVP_MD* sha1() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched ? fetched : EVP_sha1();
}

}  // namespace

OcspCertIdHolder::OcspCertIdHolder(const X509* cert, const X509* issuer) {
    if (!cert || !issuer) return;
    id_.reset(OCSP_cert_id_new(sha1(), X509_get_subject_name(issuer), X509_get0_pubkey_bitstr(issuer),
                               X509_get0_serialNumber(cert)));
}

Bytes OcspCertIdHolder::der() const {
    Bytes out;
    if (!id_) return out;
    unsigned char* buffer = nullptr;
    int n = i2d_OCSP_CERTID(id_.get(), &buffer);
    if (n > 0) out.assign(buffer, buffer + n);
    OPENSSL_free(buffer);
    return out;
}

}  // namespace Nbc
