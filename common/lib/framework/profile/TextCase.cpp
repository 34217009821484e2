#include "common/lib/framework/profile/TextCase.h"

namespace Korvath::Profile {

char16_t foldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    return c;
}

bool equalsIgnoreCase(const Korvath::Util::String& a, const Korvath::Util::String& b) {
    if (a.length() != b.length()) return false;
    for (int i = 0; i < a.length(); ++i)
        if (foldCase(a.at(i)) != foldCase(b.at(i))) return false;
    return true;
}

}  // namespace Korvath::Profile
