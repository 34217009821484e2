#pragma once
// Process-wide state of certificate validation: the status flags word and the certificate validation
// lock. Every validation, chain collection and revocation step runs under the lock, so the flags word
// (written by the verify callback) belongs to one validation at a time.
#include <cstdint>
#include <mutex>

namespace Nbc {

std::recursive_mutex& certificateValidationLock();

// Only touch under certificateValidationLock().
uint32_t& validationStatusFlags();

}  // namespace Nbc
