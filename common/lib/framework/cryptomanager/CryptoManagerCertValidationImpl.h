#pragma once
// The validation facade CryptoManager puts in front of the configured validation module: the maker-CA
// rule, FIPS overrides and the lax revocation mode.
#include "common/lib/framework/crypto/CryptoInterfaces.h"

namespace Korvath::CryptoManager {

using Korvath::Crypto::CertValidationStatus;
using Korvath::Crypto::ICertValidation;
using Korvath::Crypto::ICryptoServiceProvider;
using Korvath::Profile::IProfileReader;
using Korvath::Util::ByteBuffer;
using Korvath::Util::DateTime;
using Korvath::Util::SmartPtr;

class CryptoManagerCertValidationImpl : public ICertValidation {
public:
    // Reads "Cryptography/TrustQuilletCA" and "Cryptography/StrictRevocationCheck"; FIPS compliance
    // turns the first off and the second on.
    CryptoManagerCertValidationImpl(const SmartPtr<ICryptoServiceProvider>& provider, SmartPtr<IProfileReader> profile);
    void setProfile(SmartPtr<IProfileReader> profile) override;
    CertValidationStatus validateCert(const ByteBuffer& certificate, const DateTime& time) override;
    CertValidationStatus validateCertForSigning(const ByteBuffer& certificate, const DateTime& time,
                                                int32_t hashAlg) override;

    bool trustMakerCa() const { return trustMakerCa_; }
    // The FIPS settings always require compliance; tests of the branches without it say so here
    // (-1 restores the settings' answer). No product path calls it.
    static void overrideComplianceForTesting(int required);
    int32_t strictRevocationCheck() const { return strictRevocationCheck_; }

private:
    bool trustMakerCa_ = true;
    int32_t strictRevocationCheck_ = 1;
    SmartPtr<ICertValidation> inner_;
};

}  // namespace Korvath::CryptoManager
