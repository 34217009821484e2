#pragma once
// The plain description of one certificate for the user's certificate list and error replies. Crosses the
// library boundary by reference: members and order are fixed.
#include <string>

#include "project/xol/control/nativebridgecrypto/OpenSslHolders.h"

namespace Meridane::Util {
class ByteBuffer;
}

struct CertDetails {
    std::string subject;        // one line, RFC 2253 escaping, certificate order
    std::string issuer;
    std::string serialNumber;   // upper-case hex, no leading zeros
    std::string validFrom;      // "Jan  2 03:04:05 2026 GMT"
    std::string validTo;
    std::string publicKey;      // "RSA (2048)", "ECC (256)", "DSA (...)"
    std::string thumbprint;     // SHA-1, upper-case hex
    std::string keyUsage;       // "Digital Signature, Non Repudiation"
    std::string spareText1;     // not filled
    std::string spareText2;     // not filled
    std::string rsaPublicKey;   // base64 of the DER RSAPublicKey; empty for other keys
    bool isTlsServer = false;
};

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
