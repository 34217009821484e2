#pragma once
// The signature check of certificates issued by the maker's own CA.
#include "common/lib/framework/util/ByteBuffer.h"

namespace Korvath::Crypto {

// True when the certificate's signature verifies with the maker CA's public key, false when it does
// not; any other failure (not a certificate, unknown algorithm) raises CAPIInternalFunctionFailedException.
bool validateCertSignatureFromZyrkCA(const Korvath::Util::ByteBuffer& certificate);

// The same decision taken by the reader broker, used in its place when a broker is installed.
class CAPICertValidationImplWithBroker {
public:
    // NTE_BAD_SIGNATURE from the broker is false; any other failure raises
    // CAPIInternalFunctionFailedException with the broker's error.
    static bool ValidateCertSignature(const Korvath::Util::ByteBuffer& certificate);
};

// The maker CA certificate whose key the check uses (DER). Empty restores the built-in one.
void setMakerCaCertificate(const Korvath::Util::ByteBuffer& der);

}  // namespace Korvath::Crypto
