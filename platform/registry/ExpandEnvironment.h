#pragma once
// ExpandEnvironmentStrings: %NAME% references replaced by the variable's value (unknown names stay).
#include "platform/base/Types.h"

namespace platform {

// Returns the size of the expanded text in characters with its terminator. The text is written only when
// the buffer holds all of it; otherwise the return value exceeds `capacity` and the buffer is untouched.
// Returns 0 for a null source.
DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* buffer, DWORD capacity);
DWORD ExpandEnvironmentStringsA(const char* source, char* buffer, DWORD capacity);

}  // namespace platform
