/*
 * Converts between a FILETIME's two 32-bit halves and the single signed tick count that DateTime
 * stores and compares.
 */
#include "common/lib/framework/util/DateTime.h"

namespace Korvath::Util {

DateTime::DateTime(const platform::FILETIME& ft)
    : ticks_(static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime)) {}

DateTime DateTime::now() {
    platform::FILETIME ft;
    platform::GetSystemTimeAsFileTime(&ft);
    return DateTime(ft);
}

platform::FILETIME DateTime::toFileTime() const {
    platform::FILETIME ft;
    // Unsigned, so the shift fills with zeros: 0x100000002 splits into low 2 and high 1.
    const auto v = static_cast<uint64_t>(ticks_);
    ft.dwLowDateTime = static_cast<platform::DWORD>(v & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<platform::DWORD>(v >> 32);
    return ft;
}

}  // namespace Korvath::Util
