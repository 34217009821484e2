#pragma once
// The WinHTTP calls the certificate services make, on libcurl. A request handle holds one easy handle;
// WinHttpSendRequest runs the whole exchange (redirects included) and keeps the final response in memory,
// which the read and query calls then hand out. Errors go to the thread's last error with WinHTTP's numbers.
//
// Defaults as WinHTTP's: proxy from the environment (http_proxy, https_proxy, no_proxy), redirects followed
// up to 10 times and never from https to http, the server certificate checked against the system's CAs
// plus the extra trust anchors below, a 60 s connect time-out and a 30 s limit without progress while
// sending or receiving (WinHttpSetTimeouts changes them). Only HTTP/1.1, only the http and https schemes,
// and a bound on the response size.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Types.h"

namespace platform {

using HINTERNET = void*;
using INTERNET_PORT = WORD;

constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;
constexpr DWORD WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY = 4;
constexpr DWORD WINHTTP_FLAG_ASYNC = 0x10000000;

constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;
constexpr INTERNET_PORT INTERNET_DEFAULT_PORT = 0;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

constexpr int INTERNET_SCHEME_HTTP = 1;
constexpr int INTERNET_SCHEME_HTTPS = 2;

constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD WINHTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000;
constexpr DWORD WINHTTP_NO_HEADER_INDEX = 0;

constexpr DWORD WINHTTP_ADDREQ_FLAG_ADD = 0x20000000;

constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_WINHTTP_CONNECTION_ERROR = 12030;
constexpr DWORD ERROR_WINHTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_WINHTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_WINHTTP_SECURE_FAILURE = 12175;
constexpr DWORD ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW = 12184;

// Components of a URL. With a null pointer and a non-zero length a component is returned as a pointer
// into the URL and its length; with a buffer it is copied (terminated) into it; length 0 skips it.
struct URL_COMPONENTS {
    DWORD dwStructSize = sizeof(URL_COMPONENTS);
    char16_t* lpszScheme = nullptr;
    DWORD dwSchemeLength = 0;
    int nScheme = 0;
    char16_t* lpszHostName = nullptr;   // an IPv6 literal without its brackets
    DWORD dwHostNameLength = 0;
    INTERNET_PORT nPort = 0;
    char16_t* lpszUserName = nullptr;
    DWORD dwUserNameLength = 0;
    char16_t* lpszPassword = nullptr;
    DWORD dwPasswordLength = 0;
    char16_t* lpszUrlPath = nullptr;
    DWORD dwUrlPathLength = 0;
    char16_t* lpszExtraInfo = nullptr;   // query and fragment
    DWORD dwExtraInfoLength = 0;
};

HINTERNET WinHttpOpen(const char16_t* userAgent, DWORD accessType, const char16_t* proxyName,
                      const char16_t* proxyBypass, DWORD flags);
BOOL WinHttpCrackUrl(const char16_t* url, DWORD urlLength, DWORD flags, URL_COMPONENTS* components);
HINTERNET WinHttpConnect(HINTERNET session, const char16_t* serverName, INTERNET_PORT port, DWORD reserved);
HINTERNET WinHttpOpenRequest(HINTERNET connect, const char16_t* verb, const char16_t* objectName,
                             const char16_t* version, const char16_t* referrer, const char16_t** acceptTypes,
                             DWORD flags);
// `length` (DWORD)-1: the text is terminated. Lines are separated by CR LF; each must be "Name: value".
BOOL WinHttpAddRequestHeaders(HINTERNET request, const char16_t* headers, DWORD length, DWORD modifiers);
BOOL WinHttpSendRequest(HINTERNET request, const char16_t* headers, DWORD headersLength, const void* optional,
                        DWORD optionalLength, DWORD totalLength, uintptr_t context);
BOOL WinHttpReceiveResponse(HINTERNET request, void* reserved);
BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* available);
BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD toRead, DWORD* read);
// RAW_HEADERS_CRLF: the final response's status line and header lines, CR LF ends, an empty line last.
// STATUS_CODE: as text, or with FLAG_NUMBER as a DWORD. Sizes are in bytes; a short buffer fails with
// ERROR_INSUFFICIENT_BUFFER and the size needed (terminator included).
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, const char16_t* name, void* buffer,
                         DWORD* bufferLength, DWORD* index);
BOOL WinHttpCloseHandle(HINTERNET handle);
// Milliseconds, 0 or -1 for no limit; on a session (for connections opened later) or on a request before
// it is sent. Send and receive bound the time without progress. libcurl bounds the name look-up and the
// connection together: when both have a limit the bound is their sum, else the connect time-out's alone.
// A time-out fails the send with ERROR_WINHTTP_TIMEOUT.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout);

struct HInternetCloser {
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using UniqueHInternet = std::unique_ptr<void, HInternetCloser>;

namespace http {

constexpr size_t kDefaultMaxResponseBytes = 64u * 1024 * 1024;
constexpr int kMaxRedirects = 10;
constexpr DWORD kDefaultResolveTimeoutMs = 0;
constexpr DWORD kDefaultConnectTimeoutMs = 60'000;
constexpr DWORD kDefaultSendTimeoutMs = 30'000;
constexpr DWORD kDefaultReceiveTimeoutMs = 30'000;
// The whole exchange, redirects included, unless setOverallTimeout says otherwise.
constexpr DWORD kDefaultOverallTimeoutMs = 120'000;

// The bound on a response body of requests opened under this session (default kDefaultMaxResponseBytes).
// A larger response fails with ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW.
bool setMaxResponseBytes(HINTERNET session, size_t bytes);

// On a session (for requests opened later) or an unsent request: the time the whole exchange may take,
// redirects included, in milliseconds (0: no limit). Past it the send fails with ERROR_WINHTTP_TIMEOUT.
bool setOverallTimeout(HINTERNET handle, DWORD ms);

// Per request, before it is sent: follow at most `count` redirects (0..kMaxRedirects); one more fails
// with ERROR_WINHTTP_REDIRECT_FAILED.
bool setMaxRedirects(HINTERNET request, int count);
// Per request, before it is sent: plain http only. An https request fails to send with
// ERROR_WINHTTP_UNRECOGNIZED_SCHEME, a redirect to https with ERROR_WINHTTP_REDIRECT_FAILED.
bool setHttpOnly(HINTERNET request);

// Extra trust anchors for https, in addition to the system's CAs (the machine's root store additions).
// PEM files; an empty list removes them.
void setExtraTrustAnchorFiles(std::vector<std::string> pemFiles);
std::vector<std::string> extraTrustAnchorFiles();

}  // namespace http
}  // namespace platform
