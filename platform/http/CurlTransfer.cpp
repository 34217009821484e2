/*
 * Carries out one HTTP request with libcurl and returns its final response or a WinHTTP error
 * number. performTransfer sets up a single easy handle and runs one curl_easy_perform per hop,
 * checking each redirect with redirectAllowed before it goes on. During a hop onHeader and onBody
 * fill the result through a shared Sink, while the connect, progress and data callbacks keep a
 * shared Watchdog for the send and receive time-outs. A breached body limit or time-out is left in
 * a flag, which performTransfer reads before it falls back on mapCurlError.
 */
#include "platform/http/CurlTransfer.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/http/UrlParts.h"
#include "platform/http/WinHttp.h"

namespace platform::http {
namespace {

struct EasyCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistCleanup {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Slist = std::unique_ptr<curl_slist, SlistCleanup>;

// The first transfers may start on several threads at once; call_once runs the set-up a single
// time and holds the others until it is done.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Send and receive time-outs bound the time without progress once the connection stands; libcurl's own
// low-speed limit counts in whole seconds and would also run while connecting.
struct Watchdog {
    using Clock = std::chrono::steady_clock;
    DWORD sendMs = 0;
    DWORD receiveMs = 0;
    curl_off_t bodySize = 0;   // of this hop's request
    bool connected = false;
    curl_off_t sent = 0;
    Clock::time_point lastProgress;
    bool expired = false;

    // Must run before each curl_easy_perform: a connected flag left from the hop before would let
    // the new hop's look-up and connection count as a stall.
    void startHop(curl_off_t size) {
        bodySize = size;
        connected = false;
        sent = 0;
    }
    void progress() { lastProgress = Clock::now(); }
};

// Target of the two data callbacks. It owns nothing: the strings belong to the TransferResult
// being built and the watchdog to performTransfer.
struct Sink {
    std::string* headers = nullptr;
    std::string* body = nullptr;
    size_t limit = 0;
    bool overflow = false;
    Watchdog* watchdog = nullptr;
};

// Called once the connection (TLS included) is up or reused, just before the request goes out.
int onConnected(void* user, char*, char*, int, int) {
    auto* w = static_cast<Watchdog*>(user);
    w->connected = true;
    // The send or receive time-out starts here, so time spent on look-up, connection and TLS is
    // not charged to it.
    w->progress();
    return CURL_PREREQFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* w = static_cast<Watchdog*>(user);
    if (!w->connected) return 0;
    // Only a changed count is upload progress; arriving data is noted by onHeader and onBody.
    if (uploaded != w->sent) {
        w->sent = uploaded;
        w->progress();
    }
    // With a body of 1000 bytes and 400 uploaded, sendMs applies; at 1000 the wait is for the
    // response and receiveMs applies. Without a body bodySize is 0, so receiveMs applies at once.
    DWORD limit = uploaded < w->bodySize ? w->sendMs : w->receiveMs;
    if (limit && Watchdog::Clock::now() - w->lastProgress > std::chrono::milliseconds(limit)) {
        w->expired = true;
        return 1;   // aborts the transfer
    }
    return 0;
}

// libcurl bounds look-up and connection together; 0 is its own default there, so "no limit" is a long one.
long connectPhaseMs(const Timeouts& t) {
    constexpr long kUnbounded = std::numeric_limits<int>::max();
    if (t.connectMs == 0) return kUnbounded;
    // Added in 64 bits, as two DWORD values can exceed 32. For example 5000 for look-up and 60000
    // for connecting give 65000; a sum above the largest int is cut to it, because long may have
    // only 32 bits.
    unsigned long long sum = t.connectMs + (t.resolveMs ? static_cast<unsigned long long>(t.resolveMs) : 0);
    return sum > static_cast<unsigned long long>(kUnbounded) ? kUnbounded : static_cast<long>(sum);
}

// Receives one header line per call, line end included. Returning anything but n makes libcurl
// abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    sink->watchdog->progress();
    std::string_view line(data, n);
    // A new status line (an interim 1xx or the next hop) starts a new block.
    if (line.rfind("HTTP/", 0) == 0) sink->headers->clear();
    if (sink->headers->size() + n > 256 * 1024) return 0;
    sink->headers->append(line);
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    sink->watchdog->progress();
    // Checked before appending, so the stored body stays within the limit: with 90 bytes stored
    // and a limit of 100, a chunk of 11 is refused whole. This also covers responses that announce
    // no length.
    if (sink->body->size() + n > sink->limit) {
        sink->overflow = true;
        return 0;
    }
    sink->body->append(data, n);
    return n;
}

// libcurl calls this while it sets up the OpenSSL context, before the handshake. The files add to
// the certificates already in the store.
CURLcode addTrustAnchors(CURL*, void* sslCtx, void* user) {
    auto* files = static_cast<const std::vector<std::string>*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    for (const auto& path : *files) {
        std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
        // One file that cannot be opened fails the transfer; mapCurlError turns this code into
        // ERROR_WINHTTP_SECURE_FAILURE.
        if (!f) return CURLE_SSL_CACERT_BADFILE;
        while (true) {
            std::unique_ptr<X509, X509Free> cert(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
            if (!cert) break;
            X509_STORE_add_cert(store, cert.get());   // a duplicate is harmless
        }
    }
    return CURLE_OK;
}

// CURLE_WRITE_ERROR and CURLE_ABORTED_BY_CALLBACK, the codes for a callback that gave up, end in
// the default, so the more exact reason has to come from the flags.
DWORD mapCurlError(CURLcode rc) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
        case CURLE_URL_MALFORMAT: return ERROR_WINHTTP_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_WINHTTP_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT: return ERROR_WINHTTP_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT: return ERROR_WINHTTP_TIMEOUT;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED: return ERROR_WINHTTP_SECURE_FAILURE;
        case CURLE_TOO_MANY_REDIRECTS: return ERROR_WINHTTP_REDIRECT_FAILED;
        case CURLE_FILESIZE_EXCEEDED: return ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_BAD_CONTENT_ENCODING: return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return ERROR_WINHTTP_CONNECTION_ERROR;
        case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_WINHTTP_INTERNAL_ERROR;
    }
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool hasHeader(const std::vector<std::string>& lines, std::string_view name) {
    for (const auto& line : lines) {
        // The colon must follow the name directly, so "Content-Type-X: 1" does not count as
        // Content-Type. The size test comes first to keep the index in range.
        if (line.size() <= name.size() || line[name.size()] != ':') continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (same) return true;
    }
    return false;
}

}  // namespace

bool redirectAllowed(int fromScheme, const std::string& target, bool httpOnly, DWORD& error) {
    auto parts = splitUrl(std::string_view(target), error);
    if (!parts) {
        error = ERROR_WINHTTP_REDIRECT_FAILED;
        return false;
    }
    // From https only https may follow, so the exchange does not drop to clear text; http may go
    // up to https unless httpOnly is set.
    if ((fromScheme == INTERNET_SCHEME_HTTPS && parts->scheme != INTERNET_SCHEME_HTTPS) ||
        (httpOnly && parts->scheme != INTERNET_SCHEME_HTTP)) {
        error = ERROR_WINHTTP_REDIRECT_FAILED;
        return false;
    }
    error = ERROR_SUCCESS;
    return true;
}

TransferResult performTransfer(const TransferRequest& request) {
    globalInit();
    TransferResult result;
    Easy easy(curl_easy_init());
    if (!easy) {
        result.error = ERROR_NOT_ENOUGH_MEMORY;
        return result;
    }
    CURL* c = easy.get();

    std::vector<std::string> lines = request.headerLines;
    lines.emplace_back("Expect:");   // no 100-continue round trip
    Slist headers;
    std::string url = request.url;
    std::string method = request.method;
    bool hasBody = request.hasBody;
    Watchdog watchdog;
    watchdog.sendMs = request.timeouts.sendMs;
    watchdog.receiveMs = request.timeouts.receiveMs;
    Sink sink{&result.rawHeaders, &result.body, request.maxResponseBytes, false, &watchdog};
    const char* protocols = request.httpOnly ? "http" : "http,https";
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its time-outs, which would affect the process's other
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connectPhaseMs(request.timeouts));
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &watchdog);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watchdog);
    // Without this libcurl does not call onProgress, and the send and receive time-outs would have
    // no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.trustAnchorFiles.empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addTrustAnchors);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &request.trustAnchorFiles);
    }
    if (!request.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
    // In Environment mode neither proxy option is set and libcurl reads the proxy variables; "*"
    // turns proxies off for every host.
    if (request.proxyMode == ProxyMode::None) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    if (request.proxyMode == ProxyMode::Named) curl_easy_setopt(c, CURLOPT_PROXY, request.proxy.c_str());
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxResponseBytes));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    // One deadline for the whole exchange: a slow server cannot stretch it by dripping bytes, nor a
    // chain of redirects by starting afresh.
    const auto deadline = Watchdog::Clock::now() + std::chrono::milliseconds(request.timeouts.overallMs);
    for (int hop = 0;; ++hop) {
        DWORD error = ERROR_SUCCESS;
        if (request.timeouts.overallMs) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Watchdog::Clock::now()).count();
            // 0 must not reach libcurl, where it means no time-out; a remainder below one
            // millisecond is cut to 0 and ends here too.
            if (left <= 0) {
                result.error = ERROR_WINHTTP_TIMEOUT;
                result.detail = "overall time-out";
                return result;
            }
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        }
        auto parts = splitUrl(std::string_view(url), error);
        if (!parts) {
            result.error = error;
            return result;
        }
        if (request.httpOnly && parts->scheme != INTERNET_SCHEME_HTTP) {
            result.error = ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
            return result;
        }
        // Built afresh per hop, because a redirect can drop the body and with it the need for a
        // Content-Type entry.
        std::vector<std::string> hopLines = lines;
        // libcurl would add a form content type to a body; WinHTTP sends only what the caller gave.
        if (hasBody && !hasHeader(hopLines, "Content-Type")) hopLines.emplace_back("Content-Type:");
        headers.reset();
        for (const auto& line : hopLines) {
            curl_slist* next = curl_slist_append(headers.get(), line.c_str());
            if (!next) {
                result.error = ERROR_NOT_ENOUGH_MEMORY;
                return result;
            }
            // Once the list exists, curl_slist_append returns the same head, so reset without
            // release would free the list just extended.
            headers.release();
            headers.reset(next);
        }
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        if (hasBody) {
            // The explicit size lets the body contain zero bytes. libcurl does not copy
            // POSTFIELDS, so request.body must stay unchanged until the transfer ends.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            // POSTFIELDS implies POST; this puts the caller's method on the request line, even a
            // GET with a body.
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method == "GET") {
            // Clears the body set up by an earlier hop; the null below removes that hop's method,
            // which would otherwise still be sent.
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
        } else {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        result.rawHeaders.clear();
        result.body.clear();
        watchdog.startHop(hasBody ? static_cast<curl_off_t>(request.body.size()) : 0);
        CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK) {
            result.error = sink.overflow     ? ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW
                           : watchdog.expired ? ERROR_WINHTTP_TIMEOUT
                                              : mapCurlError(rc);
            result.detail = errorText[0] ? errorText : curl_easy_strerror(rc);
            return result;
        }
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
        // Will point into the easy handle and last only until the next transfer, hence the copy
        // into url below.
        char* location = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
        if (!isRedirect(result.status) || !location) break;
        // With maxRedirects 2, hops 0 and 1 may redirect and a redirect on hop 2 fails, so at most
        // 3 requests go out; 0 permits no redirect.
        if (hop >= request.maxRedirects || !redirectAllowed(parts->scheme, location, request.httpOnly, error)) {
            result.error = ERROR_WINHTTP_REDIRECT_FAILED;
            result.detail = location;
            return result;
        }
        // 303 asks for a GET, and by common practice 301 and 302 turn a POST into one; 307 and 308
        // keep method and body for the next hop.
        if (result.status == 303 || ((result.status == 301 || result.status == 302) && method == "POST")) {
            method = "GET";
            hasBody = false;
        }
        url = location;
    }
    return result;
}

}  // namespace platform::http
