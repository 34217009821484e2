/*
 * Translates ceremony error codes into bridge result codes through a shared table, and supplies
 * fixed texts for some of the codes that have no catalog message.
 */
#include "project/xol/control/settings/ResultCodes.h"

#include "project/xol/control/settings/BridgeStaticTables.h"

namespace Korvath::SigCtrl {

// The table is searched from its start and the first match wins, so where an ERROR_CODE occurs
// twice the order of the pairs decides the result.
int toBridgeResultCode(int errorCode) {
    for (const auto& [code, result] : Bridge::errorCodeMap())
        if (code == errorCode) return result;
    return kResultUnknownError;
}

// The texts are string literals: they stay valid for the whole run and must not be freed. Null is
// also the answer for 11, 104 and 105, which lie outside the catalog too, so a caller has to check
// before using the pointer.
const char* ownResultText(int code) {
    switch (code) {
        case kResultParametersMissing: return "Loading Parameters Exception!";
        case kResultDataHashFailed: return "The hash of the approval data cannot be computed.";
        case kResultSigningCancelled: return "Signing was cancelled: the PIN of the signing key was not entered.";
        case kResultCertificateNotFound: return "Error in finding Chosen Certificate!";
        case kResultSigningKeyNotFound:
            return "The private key of the selected certificate cannot be found or is inaccessible.";
        default: return nullptr;
    }
}

}  // namespace Korvath::SigCtrl
