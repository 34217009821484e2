#pragma once
// Filling the certificate description of the bridge API (CertDetails) from a certificate.
#include <string>

#include "project/xol/control/bridgebase/ExportedTypes.h"
#include "project/xol/control/nativebridgecrypto/OpenSslHolders.h"

namespace Meridane::Util {
class ByteBuffer;
}

namespace Nbc {
// -1 for an empty holder, else 0; fills the members it can and leaves the rest as given.
int fillCertDetails(const X509Holder& cert, CertDetails& details);
// DER of the RSAPublicKey (modulus, exponent) of an RSA key; with `out` also writes it there and advances
// the pointer. 0 for a null key.
int i2d_MYRSA(const EVP_PKEY* key, unsigned char** out);
}  // namespace Nbc

// 0 on success, 7 for empty input, 20 when no certificate can be read (DER, base64 or PEM accepted);
// on failure `details` is untouched.
int nbcGetCertDetails(const Meridane::Util::ByteBuffer& certificate, CertDetails& details);
