#pragma once
// Thread-local last error, as GetLastError/SetLastError.
#include "platform/base/Types.h"

namespace platform {
DWORD GetLastError();
void SetLastError(DWORD error);
}  // namespace platform
