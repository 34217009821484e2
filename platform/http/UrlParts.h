#pragma once
// Splitting an absolute http or https URL into positions of its parts (pure; no I/O).
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/base/Types.h"

namespace platform::http {

struct Span {
    size_t start = 0;
    size_t length = 0;
};

struct UrlParts {
    int scheme = 0;   // INTERNET_SCHEME_HTTP or INTERNET_SCHEME_HTTPS
    Span schemeText;
    Span user;
    Span password;
    Span host;        // without the brackets of an IPv6 literal
    WORD port = 0;    // the URL's or the scheme's default
    Span path;        // from the first '/' after the authority up to '?' or '#'
    Span extra;       // '?' or '#' to the end
};

// nullopt with the WinHTTP error in `error`: ERROR_WINHTTP_UNRECOGNIZED_SCHEME for a scheme other than
// http and https, ERROR_WINHTTP_INVALID_URL for anything else that is malformed.
std::optional<UrlParts> splitUrl(std::u16string_view url, DWORD& error);
// Same for an 8-bit URL (a redirect target), on its bytes.
std::optional<UrlParts> splitUrl(std::string_view url, DWORD& error);

}  // namespace platform::http
