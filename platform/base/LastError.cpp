/*
 * Each thread has its own error value, which starts at zero.
 */
#include "platform/base/LastError.h"

namespace platform {
namespace {
thread_local DWORD tLastError = 0;
}
DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD error) { tLastError = error; }
}  // namespace platform
