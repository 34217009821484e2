// Searching, comparing, trimming and replacing.
#include <algorithm>

#include "common/lib/framework/util/String.h"

namespace Korvath::Util {

namespace {

// An empty set means white space here, for the trim methods only; the find_..._of methods take an
// empty set literally.
bool inSet(char16_t c, const char16_t* set, int n) {
    if (n == 0) return isWideSpace(c);
    return std::find(set, set + n, c) != set + n;
}

}  // namespace

bool isWideSpace(char16_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

int String::find(const char16_t* pattern, int pos, int n) const {
    const int len = length();
    check_range(len, 0, pos);
    const char16_t* p = c_str();
    // An empty pattern matches at pos itself, except at the very end, where the answer is npos;
    // searching an empty String for it therefore finds nothing.
    if (n <= 0) return pos == len ? npos : pos;
    for (int i = pos; i + n <= len; ++i)
        if (std::equal(pattern, pattern + n, p + i)) return i;
    return npos;
}

int String::find(char16_t c, int pos) const { return find(&c, pos, 1); }

int String::find(const String& pattern, int pos) const { return find(pattern.c_str(), pos, pattern.length()); }

int String::rfind(const char16_t* pattern, int pos, int n) const {
    const int len = length();
    const char16_t* p = c_str();
    n = std::max(n, 0);
    // An empty String answers before the range check, so here pos is not looked at.
    if (len == 0) return n == 0 ? 0 : npos;
    if (pos != npos) check_range(len, 0, pos);
    // The whole match must lie at or before pos, not just its start. In "abcabc", searching "abc"
    // with pos 4 gives a window of 5 units, so the scan starts at 2 and finds the match at 0.
    const int window = pos == npos ? len : std::min(len, pos + 1);
    if (n == 0) return std::min(pos, len);
    for (int i = window - n; i >= 0; --i)
        if (std::equal(pattern, pattern + n, p + i)) return i;
    return npos;
}

int String::rfind(const String& pattern, int pos) const { return rfind(pattern.c_str(), pos, pattern.length()); }

// With an empty set every unit counts as outside it, so a non-empty String gives 0.
int String::find_first_not_of(const String& set) const {
    const char16_t* p = c_str();
    const char16_t* s = set.c_str();
    for (int i = 0; i < length(); ++i)
        if (std::find(s, s + set.length(), p[i]) == s + set.length()) return i;
    return npos;
}

int String::find_last_not_of(const String& set) const {
    const char16_t* p = c_str();
    const char16_t* s = set.c_str();
    for (int i = length() - 1; i >= 0; --i)
        if (std::find(s, s + set.length(), p[i]) == s + set.length()) return i;
    return npos;
}

int String::find_last_of(const String& set) const {
    const char16_t* p = c_str();
    const char16_t* s = set.c_str();
    for (int i = length() - 1; i >= 0; --i)
        if (std::find(s, s + set.length(), p[i]) != s + set.length()) return i;
    return npos;
}

// Compares plain unit values, with no locale or case folding. n is cut to the length and a
// negative m counts as 0; when the common part is equal the shorter text sorts first, so "ab"
// against "abc" gives -1.
int String::compare(int n, const char16_t* text, int m) const {
    const int mine = check_range(length(), n, 0);
    const char16_t* p = c_str();
    m = std::max(m, 0);
    const int common = std::min(mine, m);
    for (int i = 0; i < common; ++i)
        if (p[i] != text[i]) return p[i] < text[i] ? -1 : 1;
    if (mine == m) return 0;
    return mine < m ? -1 : 1;
}

int String::compare(const String& other) const { return compare(npos, other.c_str(), other.length()); }

String String::trim_left(const String& set) const {
    const char16_t* p = c_str();
    const char16_t* s = set.c_str();
    int i = 0;
    while (i < length() && inSet(p[i], s, set.length())) ++i;
    return substring(i);
}

String String::trim_right(const String& set) const {
    const char16_t* p = c_str();
    const char16_t* s = set.c_str();
    int end = length();
    while (end > 0 && inSet(p[end - 1], s, set.length())) --end;
    return substring(0, end);
}

void String::trim(const String& set) {
    // Both cuts are finished before this String is assigned, so set may be this String itself.
    const String right = trim_right(set);
    *this = right.trim_left(set);
}

int String::replace_all(const String& from, const String& to) {
    // An empty search text would match at every position without ever moving on.
    if (from.is_empty()) return 0;
    // The copies keep their text when from or to is this String, since erase() and insert()
    // unshare before they write.
    const String pattern(from);
    const String replacement(to);
    int count = 0;
    int pos = 0;
    for (;;) {
        const int at = find(pattern, pos);
        if (at == npos) break;
        erase(at, pattern.length());
        insert(at, replacement.c_str(), replacement.c_str() + replacement.length());
        // The search resumes after the inserted text, so a replacement that contains the pattern
        // cannot loop: "aab" with "a" replaced by "aa" becomes "aaaab" and the count is 2.
        pos = at + replacement.length();
        ++count;
    }
    return count;
}

// Works on a copy and does not look at the last unit, so "a/" gives "a//".
String String::with_trailing_slash() const {
    String result(*this);
    result.append(u'/');
    return result;
}

}  // namespace Korvath::Util
