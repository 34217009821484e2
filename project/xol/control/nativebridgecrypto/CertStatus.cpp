/*
 * Holds the outcome of one validation and reduces it to a single verdict. setFromFlags spreads the
 * flag word of a validation over the separate findings, and getOverallStatus weighs those findings
 * under the caller's mask without changing them.
 */
#include "project/xol/control/nativebridgecrypto/CertStatus.h"

namespace Meridane::Crypto {

CertStatus::CertStatus()
    : signatureInvalid(0), expired(0), currentlyExpired(0), notYetValid(0), untrusted(0), revoked(0), selfSigned(0),
      pathIncomplete(0), pathInvalid(0), validationCode(10), revocationMode(2), extraText(), extraFlag(false) {}

int CertStatus::getOverallStatus(int ignoreMask) const {
    struct Finding {
        int32_t value;
        int ignoreYes;
        int ignoreUnknown;   // 0: value 2 is not consulted
    };
    const Finding findings[] = {
        {signatureInvalid, 0x1, 0x2}, {expired, 0x4, 0x8},          {notYetValid, 0x10, 0x20},
        {untrusted, 0x40, 0x80},      {revoked, 0x100, 0x200},      {pathIncomplete, 0x400, 0x800},
        {pathInvalid, 0x1000, 0x2000}, {selfSigned, 0x10000, 0},
    };
    // Definite findings are sought first, so a 1 anywhere beats any 2. With expired 1 and revoked
    // 2, mask 0 gives 1, mask 0x4 hides the expiry and gives 2, and mask 0x204 gives 0.
    for (const auto& f : findings)
        if (f.value == 1 && !(ignoreMask & f.ignoreYes)) return 1;
    for (const auto& f : findings)
        if (f.value == 2 && f.ignoreUnknown && !(ignoreMask & f.ignoreUnknown)) return 2;
    return 0;
}

void CertStatus::setFromFlags(uint32_t flags) {
    using namespace Nbc;
    // Here unknown wins over yes, the reverse of the rule for `revoked`.
    auto triState = [flags](uint32_t unknownBit, uint32_t yesBit) -> int32_t {
        return (flags & unknownBit) ? 2 : (flags & yesBit) ? 1 : 0;
    };
    // An error without a flag of its own counts as an invalid signature, so it cannot pass as
    // valid.
    signatureInvalid = (flags & (kFlagOtherError | kFlagSignatureInvalid)) ? 1 : 0;
    expired = currentlyExpired = triState(kFlagNotAfterUnreadable, kFlagExpired);
    notYetValid = triState(kFlagNotBeforeUnreadable, kFlagNotYetValid);
    untrusted = (flags & kFlagUntrusted) ? 1 : 0;
    // A revocation found wins over "unknown" from another source.
    revoked = (flags & kFlagRevoked) ? 1 : (flags & kFlagRevocationUnknown) ? 2 : 0;
    selfSigned = (flags & kFlagSelfIssued) ? 1 : 0;
    pathIncomplete = pathInvalid = (flags & kFlagPathIncomplete) ? 1 : 0;
    validationCode = 0;
    revocationMode = 2;
}

}  // namespace Meridane::Crypto
