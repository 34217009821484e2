/*
 * Finds where a certificate says its CRLs are published and brings in their raw bytes.
 * crlDistributionPointUris walks the extension, httpCrlUrls keeps the http URLs from its lists,
 * and fetchCrlOverHttp downloads one such URL; readCrlFile does the same job for a local path. The
 * two readers hand over content or report failure, but they neither parse nor verify it, so
 * signature, scope and time are left to the caller. The calls share no state.
 */
#include "platform/crypt/CrlFetch.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/base/CodePage.h"
#include "platform/crypt/CertInternal.h"
#include "platform/http/Exchange.h"
#include "platform/http/WinHttp.h"

namespace platform::crypt {

namespace {

constexpr int kMaxCrlRedirects = 5;

bool isHttpUrl(const std::string& url) { return url.size() > 7 && strncasecmp(url.c_str(), "http://", 7) == 0; }

}  // namespace

std::optional<Bytes> fetchCrlOverHttp(const std::string& url, DWORD timeoutMs) {
    // The URL is passed on as a C string below, where an embedded NUL would cut it short and
    // request something other than what was named.
    if (!isHttpUrl(url) || url.find('\0') != std::string::npos) return std::nullopt;
    auto wide = utf8ToWide(url);
    if (!wide) return std::nullopt;
    URL_COMPONENTS parts;
    // A length of -1 asks WinHttpCrackUrl for pointers into the URL instead of copies. The parts
    // are therefore not terminated and live only as long as wide, which is why they are copied
    // with their lengths.
    parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide->c_str(), static_cast<DWORD>(wide->size()), 0, &parts) ||
        parts.nScheme != INTERNET_SCHEME_HTTP)
        return std::nullopt;
    const std::u16string host(parts.lpszHostName, parts.dwHostNameLength);
    // The query string arrives apart from the path and has to be joined again: "/a.crl" and "?x=1"
    // become "/a.crl?x=1".
    const std::u16string object = std::u16string(parts.lpszUrlPath, parts.dwUrlPathLength) +
                                  std::u16string(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    // The engine's retrieval time-out bounds every phase of the exchange.
    const int timeout = static_cast<int>(std::min<DWORD>(timeoutMs, INT_MAX));
    UniqueHInternet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0));
    if (!session) return std::nullopt;
    UniqueHInternet connect(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connect) return std::nullopt;
    UniqueHInternet request(WinHttpOpenRequest(connect.get(), u"GET", object.c_str(), nullptr, nullptr, nullptr, 0));
    const http::ExchangeLimits limits{static_cast<DWORD>(timeout), timeout, kMaxCrlBytes, kMaxCrlRedirects, true};
    if (!request || !http::applyLimits(session.get(), request.get(), limits) ||
        !WinHttpSendRequest(request.get(), nullptr, 0, nullptr, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return std::nullopt;
    // Any other status fails, so the body of an error page is not taken for a CRL.
    if (http::queryStatus(request.get()) != 200u) return std::nullopt;
    Bytes body;
    if (!http::readBody(request.get(), [&body](const char* data, size_t n) { body.insert(body.end(), data, data + n); }) ||
        body.empty())
        return std::nullopt;
    return body;
}

bool readCrlFile(const std::string& path, Bytes& out) {
    out.clear();
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO; the type check on
    // the descriptor then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<unsigned long long>(st.st_size) <= kMaxCrlBytes;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        // read may return fewer bytes than asked for. If the file shrank after fstat, it returns 0
        // early, done stays below the size and the whole read fails; bytes added since then are
        // not read.
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ok = done == out.size();
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

std::vector<std::vector<std::string>> crlDistributionPointUris(const X509* cert) {
    std::vector<std::vector<std::string>> lists;
    if (!cert) return lists;
    // Walks every occurrence by passing the last position back in. X509_get_ext_d2i would give
    // null for a repeated extension.
    for (int at = X509_get_ext_by_NID(cert, NID_crl_distribution_points, -1); at >= 0;
         at = X509_get_ext_by_NID(cert, NID_crl_distribution_points, at)) {
        // An occurrence that does not decode gives null and is skipped, while the others are still
        // read.
        auto* dps = static_cast<CRL_DIST_POINTS*>(X509V3_EXT_d2i(X509_get_ext(cert, at)));
        for (int i = 0; dps && i < sk_DIST_POINT_num(dps); ++i) {
            DIST_POINT* dp = sk_DIST_POINT_value(dps, i);
            // Type 0 is a full name; type 1 is a name relative to the CRL issuer, which holds no
            // URI.
            if (!dp->distpoint || dp->distpoint->type != 0) continue;
            std::vector<std::string> uris;
            GENERAL_NAMES* names = dp->distpoint->name.fullname;
            for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
                GENERAL_NAME* g = sk_GENERAL_NAME_value(names, j);
                if (g->type != GEN_URI) continue;
                const ASN1_IA5STRING* s = g->d.uniformResourceIdentifier;
                // Built from the ASN.1 length and not up to the first NUL, so that the test below
                // can see an embedded one.
                std::string uri(reinterpret_cast<const char*>(s->data), static_cast<size_t>(s->length));
                if (uri.find('\0') == std::string::npos) uris.push_back(std::move(uri));
            }
            if (!uris.empty()) lists.push_back(std::move(uris));
        }
        sk_DIST_POINT_pop_free(dps, DIST_POINT_free);
    }
    ERR_clear_error();
    return lists;
}

std::vector<std::string> httpCrlUrls(PCCERT_CONTEXT cert) {
    std::vector<std::string> urls;
    if (!cert) return urls;
    for (auto& uris : crlDistributionPointUris(detail::data(cert).x509.get()))
        for (auto& url : uris)
            if (isHttpUrl(url)) urls.push_back(std::move(url));
    return urls;
}

}  // namespace platform::crypt
