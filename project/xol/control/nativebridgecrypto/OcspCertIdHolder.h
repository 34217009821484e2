#pragma once
// The OCSP certificate id of a certificate under a candidate issuer (SHA-1 of the issuer's name and key,
// and the certificate's serial), and its cache key.
#include <string>

#include "project/xol/control/nativebridgecrypto/CertUtil.h"

namespace Nbc {

class OcspCertIdHolder {
public:
    // The id stays null when either certificate is null.
    OcspCertIdHolder(const X509* cert, const X509* issuer);
    OCSP_CERTID* get() const { return id_.get(); }
    explicit operator bool() const { return id_ != nullptr; }
    // DER of the id; empty for a null id.
    Bytes der() const;

    std::string key;   // filled by the OCSP client

private:
    OcspCertIdPtr id_;
};

}  // namespace Nbc
