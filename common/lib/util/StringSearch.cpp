/*
 * Searches, cuts and splits text by UTF-16 unit positions, where a start equal to the length is
 * still valid, which lets `split` take an empty last piece after a trailing separator.
 */
#include <cstring>

#include "common/lib/util/String.h"
#include "common/lib/util/StringInternal.h"

namespace Meridane::Util {

void String::check_range(int start) const {
    // Compared unsigned, so a negative start fails as well.
    if (static_cast<uint32_t>(start) > static_cast<uint32_t>(length())) detail::throwOutOfRange();
}

int String::find(const char16_t* pattern, int start, int n) const {
    const char16_t* chars = c_str();
    check_range(start);
    if (n < 0) detail::throwOutOfRange();
    const int len = length();
    // An empty pattern matches at the start position except at the end of the text: in "abc",
    // start 1 gives 1 but start 3 gives npos.
    if (n == 0) return start == len ? npos : start;
    for (int i = start; i <= len - n; ++i) {
        if (chars[i] == pattern[0] && std::memcmp(chars + i, pattern, static_cast<size_t>(n) * sizeof(char16_t)) == 0)
            return i;
    }
    return npos;
}

int String::find(const String& pattern, int start) const {
    const String keep(pattern);
    return find(keep.c_str(), start, keep.length());
}

String String::substring(int start, int count) const {
    const char16_t* chars = c_str();
    check_range(start);
    if (count < 0) detail::throwOutOfRange();
    const int len = length();
    if (start == 0 && count >= len) return *this;
    // Subtracting avoids the overflow that start + count could cause with a large count.
    const int take = count < len - start ? count : len - start;
    return String(chars + start, take);
}

// Appends to `out` without clearing it: "a,,b," split at "," adds "a", "", "b" and "", and returns
// 4.
int String::split(const String& separator, std::vector<String>& out) const {
    // The separator may be an element of `out`, which push_back can move, hence the copy.
    const String sep(separator);
    const int sepLength = sep.length();
    if (sepLength == 0) return 0;
    int pieces = 0;
    int pos = 0;
    for (;;) {
        const int found = find(sep.c_str(), pos, sepLength);
        if (found == npos) {
            out.push_back(substring(pos));
            return pieces + 1;
        }
        out.push_back(substring(pos, found - pos));
        ++pieces;
        pos = found + sepLength;
    }
}

}  // namespace Meridane::Util
