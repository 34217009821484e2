#pragma once
// RSA (PKCS#1 v1.5) verification of a signature over the SHA-256 digest of data, with the public key of a
// DER certificate.
#include "project/xol/control/nativebridgecrypto/CertUtil.h"

namespace Nbc {

// 0 when the verification ran (`valid` tells the outcome), -1 when it could not: an empty part, a
// certificate or key that cannot be read, a failing set-up step.
int validateSignature(std::span<const unsigned char> signature, std::span<const unsigned char> data,
                      std::span<const unsigned char> certificateDer, bool& valid);

}  // namespace Nbc
