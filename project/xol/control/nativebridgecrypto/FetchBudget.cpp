/*
 * Asks the platform's budget for the time left, passing the per-fetch limit.
 */
#include "project/xol/control/nativebridgecrypto/FetchBudget.h"

namespace Nbc {

int64_t fetchTimeLeftMs() { return platform::crypt::fetchTimeLeftMs(fetchLimits().perFetchMs); }

}  // namespace Nbc
