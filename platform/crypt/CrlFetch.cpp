#include "platform/crypt/CrlFetch.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <memory>

#include "platform/crypt/CertInternal.h"

namespace platform::crypt {

namespace {

struct CurlFree { void operator()(CURL* c) const { curl_easy_cleanup(c); } };
using CurlPtr = std::unique_ptr<CURL, CurlFree>;

size_t append(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Bytes*>(user);
    const size_t n = size * count;
    if (body->size() + n > kMaxCrlBytes) return 0;   // aborts the transfer
    body->insert(body->end(), data, data + n);
    return n;
}

bool isHttpUrl(const std::string& url) { return url.size() > 7 && strncasecmp(url.c_str(), "http://", 7) == 0; }

}  // namespace

std::optional<Bytes> fetchCrlOverHttp(const std::string& url, DWORD timeoutMs) {
    if (!isHttpUrl(url)) return std::nullopt;
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return std::nullopt;
    CurlPtr curl(curl_easy_init());
    if (!curl) return std::nullopt;
    Bytes body;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxCrlBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 || body.empty()) return std::nullopt;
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
