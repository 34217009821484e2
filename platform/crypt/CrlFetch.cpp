#include "platform/crypt/CrlFetch.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <algorithm>
#include <climits>

#include "platform/base/CodePage.h"
#include "platform/crypt/CertInternal.h"
#include "platform/http/WinHttp.h"

namespace platform::crypt {

namespace {

constexpr int kMaxCrlRedirects = 5;

bool isHttpUrl(const std::string& url) { return url.size() > 7 && strncasecmp(url.c_str(), "http://", 7) == 0; }

std::optional<DWORD> statusOf(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                             nullptr))
        return std::nullopt;
    return status;
}

std::optional<Bytes> readBody(HINTERNET request) {
    Bytes body;
    DWORD available = 0;
    while (true) {
        if (!WinHttpQueryDataAvailable(request, &available)) return std::nullopt;
        if (available == 0) return body;
        const size_t at = body.size();
        body.resize(at + available);
        DWORD read = 0;
        if (!WinHttpReadData(request, body.data() + at, available, &read)) return std::nullopt;
        body.resize(at + read);
    }
}

}  // namespace

std::optional<Bytes> fetchCrlOverHttp(const std::string& url, DWORD timeoutMs) {
    if (!isHttpUrl(url) || url.find('\0') != std::string::npos) return std::nullopt;
    auto wide = utf8ToWide(url);
    if (!wide) return std::nullopt;
    URL_COMPONENTS parts;
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts) ||
        parts.nScheme != INTERNET_SCHEME_HTTP)
        return std::nullopt;
    const std::u16string host(parts.lpszHostName, parts.dwHostNameLength);
    const std::u16string object = std::u16string(parts.lpszUrlPath, parts.dwUrlPathLength) +
                                  std::u16string(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    // The engine's retrieval time-out bounds every phase of the exchange.
    const int timeout = static_cast<int>(std::min<DWORD>(timeoutMs, INT_MAX));
    UniqueHInternet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0));
    if (!session || !WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout) ||
        !http::setMaxResponseBytes(session.get(), kMaxCrlBytes))
        return std::nullopt;
    UniqueHInternet connect(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connect) return std::nullopt;
    UniqueHInternet request(WinHttpOpenRequest(connect.get(), u"GET", object.c_str(), nullptr, nullptr, nullptr, 0));
    if (!request || !http::setHttpOnly(request.get()) || !http::setMaxRedirects(request.get(), kMaxCrlRedirects) ||
        !WinHttpSendRequest(request.get(), nullptr, 0, nullptr, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return std::nullopt;
    if (statusOf(request.get()) != 200u) return std::nullopt;
    auto body = readBody(request.get());
    if (!body || body->empty()) return std::nullopt;
    return body;
}

std::vector<std::string> httpCrlUrls(PCCERT_CONTEXT cert) {
    std::vector<std::string> urls;
    if (!cert) return urls;
    auto* dps = static_cast<STACK_OF(DIST_POINT)*>(
        X509_get_ext_d2i(detail::data(cert).x509.get(), NID_crl_distribution_points, nullptr, nullptr));
    ERR_clear_error();
    for (int i = 0; dps && i < sk_DIST_POINT_num(dps); ++i) {
        DIST_POINT* dp = sk_DIST_POINT_value(dps, i);
        if (!dp->distpoint || dp->distpoint->type != 0) continue;
        GENERAL_NAMES* names = dp->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            GENERAL_NAME* g = sk_GENERAL_NAME_value(names, j);
            if (g->type != GEN_URI) continue;
            const ASN1_IA5STRING* s = g->d.uniformResourceIdentifier;
            std::string url(reinterpret_cast<const char*>(s->data), static_cast<size_t>(s->length));
            if (isHttpUrl(url) && url.find('\0') == std::string::npos) urls.push_back(std::move(url));
        }
    }
    sk_DIST_POINT_pop_free(dps, DIST_POINT_free);
    return urls;
}

}  // namespace platform::crypt
