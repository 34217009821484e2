/*
 * Decodes Base64 strictly, refusing characters outside the alphabet, misplaced padding and a lone
 * left-over sextet, and hands the bytes out through a two-call buffer. decodeWithHeader cuts out
 * the text between the markers and decodeBare takes it whole; both end in decodeBase64.
 * CryptStringToBinaryA picks between them by format and reports which one matched.
 */
#include "platform/crypt/StringToBinary.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "platform/crypt/Hooks.h"

namespace platform::crypt {
namespace {

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Collects 6 bits per character in acc and writes 3 bytes for every 4 sextets. "TWE=" gives 19, 22
// and 4, so acc ends as 79236; shifted right by 10 and by 2 it yields the bytes 77 and 97, which
// are "Ma".
std::optional<Bytes> decodeBase64(std::string_view text) {
    Bytes out;
    uint32_t acc = 0;
    int have = 0;        // sextets in the current quad
    int padding = 0;
    for (char c : text) {
        if (isBlank(c)) continue;
        if (c == '=') {
            // Padding only completes a quad that holds two or three sextets.
            if (have + padding < 2) return std::nullopt;
            ++padding;
            if (have + padding > 4) return std::nullopt;
            continue;
        }
        const int v = sextet(c);
        // Data after padding is refused, so two padded pieces joined together don't decode.
        if (v < 0 || padding) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            out.push_back(static_cast<BYTE>(acc >> 16));
            out.push_back(static_cast<BYTE>(acc >> 8));
            out.push_back(static_cast<BYTE>(acc));
            acc = 0;
            have = 0;
        }
    }
    // Padding may be absent but not partial: "TQ" and "TQ==" decode, "TQ=" doesn't.
    if (padding && have + padding != 4) return std::nullopt;
    switch (have) {
    case 0: break;
    // One sextet holds 6 bits, less than a byte.
    case 1: return std::nullopt;
    case 2: out.push_back(static_cast<BYTE>(acc >> 4)); break;
    case 3:
        out.push_back(static_cast<BYTE>(acc >> 10));
        out.push_back(static_cast<BYTE>(acc >> 2));
        break;
    }
    return out;
}

struct Decoded {
    Bytes data;
    size_t skipped = 0;
};

// The Base64 between the first "-----BEGIN ...-----" line and the "-----END" that follows it.
std::optional<Decoded> decodeWithHeader(std::string_view text) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    constexpr std::string_view kEnd = "-----END ";
    constexpr std::string_view kDashes = "-----";
    // Only the first block is read, and the names in its BEGIN and END lines aren't compared.
    // `begin` is also the number of characters before the block, returned as `skipped`.
    const size_t begin = text.find(kBegin);
    if (begin == std::string_view::npos) return std::nullopt;
    const size_t headerClose = text.find(kDashes, begin + kBegin.size());
    if (headerClose == std::string_view::npos) return std::nullopt;
    // The header is one line.
    if (text.substr(begin, headerClose - begin).find('\n') != std::string_view::npos) return std::nullopt;
    const size_t bodyStart = headerClose + kDashes.size();
    const size_t footer = text.find(kEnd, bodyStart);
    if (footer == std::string_view::npos) return std::nullopt;
    auto data = decodeBase64(text.substr(bodyStart, footer - bodyStart));
    if (!data) return std::nullopt;
    return Decoded{std::move(*data), begin};
}

std::optional<Decoded> decodeBare(std::string_view text) {
    auto data = decodeBase64(text);
    if (!data) return std::nullopt;
    return Decoded{std::move(*data), 0};
}

}  // namespace

BOOL CryptStringToBinaryA(const char* text, DWORD length, DWORD format, BYTE* out, DWORD* outSize, DWORD* skipped,
                          DWORD* usedFormat) {
    if (detail::takeFault("CryptStringToBinaryA")) return FALSE_;
    if (!text || !outSize) return detail::fail(ERROR_INVALID_PARAMETER);
    // With a length given, the text needs no terminating zero.
    const std::string_view view(text, length ? length : std::strlen(text));
    std::optional<Decoded> decoded;
    DWORD used = format;
    switch (format) {
    case CRYPT_STRING_BASE64HEADER: decoded = decodeWithHeader(view); break;
    case CRYPT_STRING_BASE64: decoded = decodeBare(view); break;
    case CRYPT_STRING_BASE64_ANY:
        // Text with a broken header fails the bare form too, because '-' is outside the alphabet.
        decoded = decodeWithHeader(view);
        used = CRYPT_STRING_BASE64HEADER;
        if (!decoded) {
            decoded = decodeBare(view);
            used = CRYPT_STRING_BASE64;
        }
        break;
    default: return detail::fail(ERROR_INVALID_PARAMETER);
    }
    // Text without any data is refused as well: nothing was decoded.
    if (!decoded || decoded->data.empty()) return detail::fail(ERROR_INVALID_DATA);
    if (!detail::putBytes(decoded->data.data(), decoded->data.size(), out, outSize)) return FALSE_;
    // Set only after putBytes has succeeded, so a buffer that is too small leaves both untouched.
    if (skipped) *skipped = static_cast<DWORD>(decoded->skipped);
    if (usedFormat) *usedFormat = used;
    return TRUE_;
}

}  // namespace platform::crypt
