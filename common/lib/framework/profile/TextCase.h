#pragma once
// Comparison of setting texts without regard to case (ASCII and Latin-1 letters).
#include "common/lib/framework/util/String.h"

namespace Korvath::Profile {

char16_t foldCase(char16_t c);
bool equalsIgnoreCase(const Korvath::Util::String& a, const Korvath::Util::String& b);

}  // namespace Korvath::Profile
