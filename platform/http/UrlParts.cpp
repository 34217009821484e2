/*
 * Checks an absolute http or https URL and returns the positions of its parts without copying
 * text. Both splitUrl overloads run the same template, so wide and 8-bit URLs follow the same
 * rules. It works from left to right: forbidden characters, scheme, authority with user, host and
 * port, then path and the rest. The first violation ends the split.
 */
#include "platform/http/UrlParts.h"

#include "platform/http/WinHttp.h"

namespace platform::http {
namespace {

// Folds only the letters A to Z of text, so ascii must be given in lower case.
template <typename Char>
bool equalsNoCase(std::basic_string_view<Char> text, std::string_view ascii) {
    if (text.size() != ascii.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != static_cast<unsigned char>(ascii[i])) return false;
    }
    return true;
}

template <typename Char>
bool isForbidden(Char c) {
    // Controls and spaces never belong in a URL that goes on the wire.
    return static_cast<char32_t>(c) <= 0x20 || static_cast<char32_t>(c) == 0x7F;
}

template <typename Char>
std::optional<UrlParts> split(std::basic_string_view<Char> url, DWORD& error) {
    // Set in advance so that each early return below carries it; only an unknown but well-formed
    // scheme and success replace it.
    error = ERROR_WINHTTP_INVALID_URL;
    UrlParts parts;
    for (Char c : url)
        if (isForbidden(c)) return std::nullopt;
    size_t colon = url.find(Char(':'));
    if (colon == std::basic_string_view<Char>::npos || colon == 0) return std::nullopt;
    auto scheme = url.substr(0, colon);
    if (equalsNoCase(scheme, "http")) {
        parts.scheme = INTERNET_SCHEME_HTTP;
        parts.port = INTERNET_DEFAULT_HTTP_PORT;
    } else if (equalsNoCase(scheme, "https")) {
        parts.scheme = INTERNET_SCHEME_HTTPS;
        parts.port = INTERNET_DEFAULT_HTTPS_PORT;
    } else {
        // Tells a foreign scheme from a malformed one: "ftp" is reported as unrecognized, "f_p" as
        // an invalid URL.
        for (Char c : scheme) {
            char32_t u = c;
            bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' ||
                      u == '-' || u == '.';
            if (!ok) return std::nullopt;
        }
        error = ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
        return std::nullopt;
    }
    parts.schemeText = {0, colon};
    if (url.size() < colon + 3 || url[colon + 1] != Char('/') || url[colon + 2] != Char('/')) return std::nullopt;
    size_t authorityStart = colon + 3;
    size_t authorityEnd = authorityStart;
    while (authorityEnd < url.size() && url[authorityEnd] != Char('/') && url[authorityEnd] != Char('?') &&
           url[authorityEnd] != Char('#'))
        ++authorityEnd;
    size_t hostStart = authorityStart;
    // The last '@' ends the user information, so an earlier one belongs to the user or password
    // and not to the host.
    size_t at = url.substr(authorityStart, authorityEnd - authorityStart).rfind(Char('@'));
    if (at != std::basic_string_view<Char>::npos) {
        size_t userEnd = authorityStart + at;
        size_t userColon = url.substr(authorityStart, at).find(Char(':'));
        if (userColon == std::basic_string_view<Char>::npos) {
            parts.user = {authorityStart, at};
        } else {
            parts.user = {authorityStart, userColon};
            parts.password = {authorityStart + userColon + 1, userEnd - (authorityStart + userColon + 1)};
        }
        hostStart = userEnd + 1;
    }
    size_t portStart = std::basic_string_view<Char>::npos;
    if (hostStart < authorityEnd && url[hostStart] == Char('[')) {
        size_t close = url.find(Char(']'), hostStart);
        // A ']' found only behind the authority, for instance in the path, does not close the
        // literal.
        if (close == std::basic_string_view<Char>::npos || close > authorityEnd) return std::nullopt;
        parts.host = {hostStart + 1, close - hostStart - 1};
        for (size_t i = parts.host.start; i < close; ++i) {
            char32_t u = url[i];
            bool ok = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || u == ':' ||
                      u == '.';
            if (!ok) return std::nullopt;
        }
        if (close + 1 < authorityEnd) {
            if (url[close + 1] != Char(':')) return std::nullopt;
            portStart = close + 2;
        }
    } else {
        size_t hostEnd = hostStart;
        while (hostEnd < authorityEnd && url[hostEnd] != Char(':')) ++hostEnd;
        parts.host = {hostStart, hostEnd - hostStart};
        for (size_t i = hostStart; i < hostEnd; ++i)
            if (url[i] == Char('[') || url[i] == Char(']')) return std::nullopt;
        if (hostEnd < authorityEnd) portStart = hostEnd + 1;
    }
    if (parts.host.length == 0) return std::nullopt;
    if (portStart != std::basic_string_view<Char>::npos) {
        // Refuses a colon without a port. At most five digits means the value cannot exceed 99999,
        // so the sum below cannot overflow before the range check.
        if (portStart >= authorityEnd || authorityEnd - portStart > 5) return std::nullopt;
        unsigned port = 0;
        for (size_t i = portStart; i < authorityEnd; ++i) {
            char32_t u = url[i];
            if (u < '0' || u > '9') return std::nullopt;
            port = port * 10 + static_cast<unsigned>(u - '0');
        }
        if (port == 0 || port > 65535) return std::nullopt;
        parts.port = static_cast<WORD>(port);
    }
    size_t pathEnd = authorityEnd;
    while (pathEnd < url.size() && url[pathEnd] != Char('?') && url[pathEnd] != Char('#')) ++pathEnd;
    parts.path = {authorityEnd, pathEnd - authorityEnd};
    parts.extra = {pathEnd, url.size() - pathEnd};
    error = ERROR_SUCCESS;
    return parts;
}

}  // namespace

std::optional<UrlParts> splitUrl(std::u16string_view url, DWORD& error) { return split(url, error); }
std::optional<UrlParts> splitUrl(std::string_view url, DWORD& error) { return split(url, error); }

}  // namespace platform::http
