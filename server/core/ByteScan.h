#pragma once
// Finding the first byte of a small set in a long text, sixteen bytes at a time where the machine compares
// that many at once: the page's tokens and the replies carrying them are kilobytes of Base64 in which none
// of the bytes looked for occurs.
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Server::ByteScan {

// A set gives `byte(c)` and, with SSE2, `block(v)` marking the picked bytes of 16 with 0xFF.
template <class Set>
const char* firstOf(const char* p, const char* end) {
#if defined(__SSE2__)
    for (; end - p >= 16; p += 16) {
        const __m128i hit = Set::block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if (const int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    while (p != end && !Set::byte(static_cast<unsigned char>(*p))) ++p;
    return p;
}

#if defined(__SSE2__)
inline __m128i equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
// Bytes below 0x20: the unsigned maximum with 0x1F is 0x1F for them only.
inline __m128i control(__m128i v) {
    const __m128i limit = _mm_set1_epi8(0x1F);
    return _mm_cmpeq_epi8(_mm_max_epu8(v, limit), limit);
}
#endif

}  // namespace Server::ByteScan
