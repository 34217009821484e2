#pragma once
// Readable comparisons of Strings in test output.
#include <string>

#include "common/lib/util/String.h"

namespace Meridane::Util::test {

inline std::string utf8(const String& s) { return std::string(s.toUtf8(), static_cast<size_t>(s.utf8_length())); }

}  // namespace Meridane::Util::test
