/*
 * Returns references to function-local statics, so all callers share one lock and one flags word.
 */
#include "project/xol/control/nativebridgecrypto/ValidationState.h"

namespace Nbc {

std::recursive_mutex& certificateValidationLock() {
    static std::recursive_mutex lock;
    return lock;
}

uint32_t& validationStatusFlags() {
    static uint32_t flags = 0;
    return flags;
}

}  // namespace Nbc
