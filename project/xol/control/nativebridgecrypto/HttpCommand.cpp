/*
 * Performs the HTTP requests for certificates, CRLs and OCSP answers over the WinHttp interface.
 * The request methods all end in run, which takes its time limit from commandLimits, streams the
 * body into the caller's buffer through a sink, and leaves the response headers and status in the
 * object through parseHeaders. Those fields describe the latest request only, and requestOcsp
 * reads them straight after its own. Body bytes arrive before the status is judged, so the buffer
 * may hold data even when the call returns nonzero.
 */
#include "project/xol/control/nativebridgecrypto/HttpCommand.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/base/CodePage.h"
#include "platform/base/LastError.h"
#include "platform/http/Exchange.h"
#include "platform/http/WinHttp.h"
#include "project/xol/control/nativebridgecrypto/CertUtil.h"
#include "project/xol/control/nativebridgecrypto/FetchBudget.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"

namespace Nbc {

// A strict ordering in which Content-Type and content-type are the same key and a name that is a
// prefix of another sorts first. The casts matter because tolower is undefined for negative char
// values.
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int ca = std::tolower(static_cast<unsigned char>(a[i])), cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

void stripEmbeddedHttpHead(std::string& body) {
    // Only a body that is itself an HTTP response is cut: binary DER may hold CR LF CR LF anywhere.
    if (body.compare(0, 5, "HTTP/") != 0) return;
    size_t end = body.find("\r\n\r\n");
    // The 4 covers the CR LF CR LF itself, so the body begins right after it; without that
    // separator the text stays whole.
    if (end != std::string::npos) body.erase(0, end + 4);
}

}  // namespace Nbc

namespace {

int lastError() { return static_cast<int>(platform::GetLastError()); }

// A command may wait on a slow server only so long, whatever pace the bytes come at.
constexpr platform::DWORD kCommandOverallTimeoutMs = 60'000;

// Within a validation, also what is left of its deadline; 0 left means no request at all.
std::optional<platform::http::ExchangeLimits> commandLimits() {
    platform::http::ExchangeLimits limits{kCommandOverallTimeoutMs};
    int64_t left = Nbc::fetchTimeLeftMs();
    if (left == 0) return std::nullopt;
    // With 5000 ms left the request gets 5000, with 90000 it keeps the 60000 cap; -1, meaning no
    // deadline, leaves the cap as well.
    if (left > 0) limits.overallMs = std::min<platform::DWORD>(limits.overallMs, static_cast<platform::DWORD>(left));
    return limits;
}

// parseHeaders splits at LF only, so this also removes the CR left at the end of a line.
std::string trim(const std::string& s) {
    static const char* const blanks = " \f\n\r\t\v";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

}  // namespace

// Returns 0 only for a 2xx answer whose body was read to the end, otherwise -1. The sinks passed
// in add to what the caller's buffer already held; nothing here clears it.
template <typename Sink>
int HTTPCommand::run(const std::string& url, const std::string& body, const std::vector<std::string>& extraHeaders,
                     const char16_t* verb, Sink&& append) {
    using namespace platform;
    // Each request starts with nothing of the previous one on this object.
    headers.clear();
    statusCode = 0;
    std::optional<http::ExchangeLimits> limits = commandLimits();
    if (!limits) {
        NMLIB_LOG("The time for downloads of this validation is used up. Url: %s\n", url.c_str());
        return -1;
    }
    UniqueHInternet session(WinHttpOpen(u"Meridane Qiv/2.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0));
    if (!session) {
        NMLIB_LOG("WinHttpOpen failed. Error: %d\n", lastError());
        return -1;
    }
    std::optional<std::u16string> wideUrl = utf8ToWide(url);
    URL_COMPONENTS parts;
    // A length of -1 asks WinHttpCrackUrl for pointers into the URL instead of copies, so wideUrl
    // must live as long as parts is used.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    if (!wideUrl) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    // An empty URL is caught before the call, as a length of 0 would tell WinHttpCrackUrl to
    // measure the string itself.
    if (!wideUrl || wideUrl->empty() ||
        !WinHttpCrackUrl(wideUrl->c_str(), static_cast<DWORD>(wideUrl->size()), 0, &parts)) {
        if (wideUrl && wideUrl->empty()) SetLastError(ERROR_WINHTTP_INVALID_URL);
        NMLIB_LOG("WinHttpCrackUrl failed. Error: %d\n", lastError());
        return -1;
    }
    // The parser knows where the host ends (an IPv6 literal holds ':').
    std::u16string host(parts.lpszHostName, parts.dwHostNameLength);
    UniqueHInternet connect(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connect) {
        NMLIB_LOG("WinHttpConnect failed. Error: %d\n", lastError());
        return -1;
    }
    std::string scheme = wideToAnsiLossy(std::u16string_view(parts.lpszScheme, parts.dwSchemeLength));
    // The length test keeps a longer scheme that merely begins with https from matching.
    DWORD flags = Nbc::startsWithNoCase(scheme.c_str(), "https") && parts.dwSchemeLength == 5 ? WINHTTP_FLAG_SECURE : 0;
    // Built up to the terminator rather than by length, so a query after the path is sent along.
    std::u16string object(parts.lpszUrlPath);
    UniqueHInternet request(WinHttpOpenRequest(connect.get(), verb, object.c_str(), nullptr, nullptr, nullptr, flags));
    if (!request) {
        NMLIB_LOG("WinHttpOpenRequest failed. Error: %d\n", lastError());
        return -1;
    }
    // Must come before the send, and a failure ends the request: going on would leave it without
    // its time bound.
    if (!http::applyLimits(session.get(), request.get(), *limits)) {
        NMLIB_LOG("Setting the request limits failed. Error: %d\n", lastError());
        return -1;
    }
    if (!extraHeaders.empty()) {
        std::string joined;
        for (size_t i = 0; i < extraHeaders.size(); ++i) joined += (i ? "\r\n" : "") + extraHeaders[i];
        std::optional<std::u16string> wide = utf8ToWide(joined);
        if (!wide) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        if (!wide || !WinHttpAddRequestHeaders(request.get(), wide->c_str(), static_cast<DWORD>(-1), 0))
            NMLIB_LOG("WinHttpAddRequestHeaders failed. lpszHeaders: [%s]. Error: %d\n", joined.c_str(), lastError());
    }
    if (!WinHttpSendRequest(request.get(), nullptr, 0, body.empty() ? nullptr : body.data(),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
        NMLIB_LOG("WinHttpSendRequest failed. Error: %d\n", lastError());
        return -1;
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr)) {
        NMLIB_LOG("WinHttpReceiveResponse failed. Error: %d\n", lastError());
        return -1;
    }
    const char* failedCall = nullptr;
    if (!http::readBody(request.get(), append, &failedCall)) {
        NMLIB_LOG("%s failed. Error: %d\n", failedCall, lastError());
        return -1;
    }

    // Asked of WinHttp directly, so success does not depend on how parseHeaders reads the status
    // line.
    std::optional<DWORD> status = http::queryStatus(request.get());
    DWORD size = 0;
    // This first call is meant to fail: without a buffer it reports ERROR_INSUFFICIENT_BUFFER and
    // the needed size in bytes. Trouble in getting the headers is logged but does not fail the
    // request.
    if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &size, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        NMLIB_LOG("WinHttpQueryHeaders failed or returned unexpected result. Error: %d\n", lastError());
    } else {
        std::u16string raw(size / sizeof(char16_t), u'\0');
        if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, raw.data(), &size, nullptr)) {
            NMLIB_LOG("WinHttpQueryHeaders failed. Error: %d\n", lastError());
        } else {
            // On success the size no longer counts the terminating NUL, so the resize drops it;
            // 200 bytes make 100 characters.
            raw.resize(size / sizeof(char16_t));
            parseHeaders(raw);
        }
    }
    // An error page is no answer: a status outside 2xx fails the request.
    if (!status || !http::isSuccessStatus(*status)) {
        NMLIB_LOG("HTTP request failed. Status code: %d\n", static_cast<int>(status.value_or(0)));
        return -1;
    }
    return 0;
}

int HTTPCommand::sendRequest(const std::string& url, const std::string& body,
                             const std::vector<std::string>& extraHeaders, bool post, std::string& response) {
    return run(url, body, extraHeaders, post ? u"POST" : u"GET",
               [&response](const char* data, size_t n) { response.append(data, n); });
}

int HTTPCommand::httpGet(const std::string& url, const std::string& body, const std::vector<std::string>& extraHeaders,
                         std::vector<char>& response) {
    // Takes the same path as sendRequest, for callers that collect the bytes in a vector; a
    // nonempty body is sent even with GET.
    return run(url, body, extraHeaders, u"GET",
               [&response](const char* data, size_t n) { response.insert(response.end(), data, data + n); });
}

void HTTPCommand::parseHeaders(const std::u16string& raw) {
    if (raw.empty()) return;
    std::string text = platform::wideToUtf8(raw).value_or(platform::wideToAnsiLossy(raw));
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            first = false;
            size_t run = std::string::npos;
            // Finds the first three digits in a row: in "HTTP/1.1 200 OK" the version digits stand
            // alone, so the match starts at index 9 and the status is 200.
            for (size_t i = 0; i + 2 < line.size() && run == std::string::npos; ++i)
                if (std::isdigit(static_cast<unsigned char>(line[i])) && std::isdigit(static_cast<unsigned char>(line[i + 1])) &&
                    std::isdigit(static_cast<unsigned char>(line[i + 2])))
                    run = i;
            if (run == std::string::npos) {
                NMLIB_LOG("Malformed HTTP header received.\n");
                return;
            }
            // At most 9 digits are taken, which fits an int, so stoi cannot throw for range.
            size_t stop = run;
            while (stop < line.size() && std::isdigit(static_cast<unsigned char>(line[stop])) && stop - run < 9) ++stop;
            statusCode = std::stoi(line.substr(run, stop - run));
            continue;
        }
        // Only the first colon separates, so a value may contain more of them; the blank closing
        // line has none and is skipped.
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // A repeated header keeps its last value.
        headers[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
}

int HTTPCommand::getCert(const std::string& url, std::string& response) {
    NMLIB_LOG("HTTPCommand::getCert -->\n");
    int rc = sendRequest(url, std::string(), {}, false, response);
    if (rc != 0) {
        NMLIB_LOG("HTTPCommand::getCert <--\n");
        return rc;
    }
    Nbc::stripEmbeddedHttpHead(response);
    static const std::string marker = "-----BEGIN CERTIFICATE-----";
    // A readable dump can precede the PEM block, and everything before the marker is cut. Without
    // a marker the response is left as it came.
    if (response.compare(0, 12, "Certificate:") == 0) {
        size_t at = response.find(marker);
        if (at != std::string::npos) response.erase(0, at);
    }
    NMLIB_LOG("HTTPCommand::getCert <--\n");
    return 0;
}

int HTTPCommand::getCRL(const std::string& url, std::string& response) {
    NMLIB_LOG("HTTPCommand::getCRL -->\n");
    int rc = sendRequest(url, std::string(), {}, false, response);
    if (rc != 0) {
        NMLIB_LOG("HTTPCommand::getCRL <--\n");
        return rc;
    }
    Nbc::stripEmbeddedHttpHead(response);
    NMLIB_LOG("HTTPCommand::getCRL <--\n");
    return 0;
}

int HTTPCommand::requestOcsp(const std::string& url, const std::string& request, std::string& response) {
    NMLIB_LOG("HTTPCommand::requestOcsp -->\n");
    int rc = sendRequest(url, request, {"Content-Type: application/ocsp-request"}, true, response);
    if (rc != 0) {
        NMLIB_LOG("HTTPCommand::requestOcsp <--\n");
        return rc;
    }
    auto it = headers.find("Content-Type");
    int result = 0;
    // 56 means no Content-Type and 78 a different one. The type is searched for as a substring, so
    // parameters after it do not matter; the response stays filled in both cases.
    if (it == headers.end()) result = 56;
    else if (it->second.find("application/ocsp-response") == std::string::npos) result = 78;
    NMLIB_LOG("HTTPCommand::requestOcsp <--\n");
    return result;
}
