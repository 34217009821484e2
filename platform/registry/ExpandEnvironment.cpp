/*
 * Expands the variable references of a wide or narrow string into a temporary and copies that out
 * through one shared template, so both forms follow the same size rule.
 */
#include "platform/registry/ExpandEnvironment.h"

#include <algorithm>
#include <string>

#include "platform/base/Environment.h"
#include "platform/base/Text.h"

namespace platform {
namespace {
template <class Char>
DWORD copyOut(const std::basic_string<Char>& expanded, Char* buffer, DWORD capacity) {
    // Seven characters need 8 with the terminator: a capacity of 8 gets the text, while 7 or a
    // null buffer just gets the answer 8.
    const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
    if (buffer && capacity >= needed) std::copy(expanded.c_str(), expanded.c_str() + needed, buffer);
    return needed;
}
}  // namespace

DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* buffer, DWORD capacity) {
    if (!source) return 0;
    return copyOut(expandEnvironmentStrings(std::u16string(source, u16len(source))), buffer, capacity);
}

DWORD ExpandEnvironmentStringsA(const char* source, char* buffer, DWORD capacity) {
    if (!source) return 0;
    return copyOut(expandEnvironmentStrings(std::string(source)), buffer, capacity);
}

}  // namespace platform
