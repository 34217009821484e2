#pragma once
// The result record of one certificate validation, and the status flags the validation collects.
#include <cstdint>

#include "common/lib/util/String.h"

namespace Nbc {

// Validation status flags: independent bits of one word.
enum ValidationFlag : uint32_t {
    kFlagOtherError = 0x2,
    kFlagPathIncomplete = 0x4,
    kFlagSelfIssued = 0x8,
    kFlagExpired = 0x10,
    kFlagNotAfterUnreadable = 0x20,
    kFlagNotYetValid = 0x40,
    kFlagNotBeforeUnreadable = 0x80,
    kFlagRevoked = 0x100,
    kFlagRevocationUnknown = 0x200,
    kFlagUntrusted = 0x400,
    kFlagSignatureInvalid = 0x1000,
};

}  // namespace Nbc

namespace Meridane::Crypto {

// Crosses the library boundary by reference: members, order and widths are fixed.
// Tri-states hold 0 (no), 1 (yes) or 2 (unknown).
struct CertStatus {
public:
    CertStatus();

    // 0 valid, 1 invalid, 2 unknown; bits of `ignoreMask` hide findings (see the .cpp).
    int getOverallStatus(int ignoreMask) const;
    // Fills the nine findings, validationCode and revocationMode from validation status flags.
    void setFromFlags(uint32_t flags);

    int32_t signatureInvalid;
    int32_t expired;
    int32_t currentlyExpired;
    int32_t notYetValid;
    int32_t untrusted;
    int32_t revoked;
    int32_t selfSigned;
    int32_t pathIncomplete;
    int32_t pathInvalid;
    int32_t validationCode;
    int32_t revocationMode;
    Meridane::Util::String extraText;
    bool extraFlag;
};

}  // namespace Meridane::Crypto
