/*
 * Implements blocking WinHTTP calls on top of http::performTransfer. A session passes a copy of
 * its settings to a connection and that one to a request, and all three live in a registry that
 * turns handles back into objects. Settings and headers are gathered until WinHttpSendRequest,
 * which runs the whole exchange, redirects and body included, before it returns.
 * WinHttpReceiveResponse then opens the stored result to the query and read calls. Failures are
 * reported through the last error.
 */
#include "platform/http/WinHttp.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/base/CodePage.h"
#include "platform/base/LastError.h"
#include "platform/base/Text.h"
#include "platform/http/CurlTransfer.h"
#include "platform/http/UrlParts.h"

namespace platform {
namespace {

enum class Kind { Session, Connect, Request };

// The virtual destructor lets WinHttpCloseHandle delete the derived object through this base.
struct Handle {
    explicit Handle(Kind k) : kind(k) {}
    virtual ~Handle() = default;
    Kind kind;
};

struct Session : Handle {
    Session() : Handle(Kind::Session) {}
    std::string userAgent;
    http::ProxyMode proxyMode = http::ProxyMode::Environment;
    std::string proxy;
    size_t maxResponseBytes = http::kDefaultMaxResponseBytes;
    http::Timeouts timeouts;
};

struct Connect : Handle {
    Connect() : Handle(Kind::Connect) {}
    Session settings;   // a copy: closing the session first leaves this handle usable
    std::string hostForUrl;
    INTERNET_PORT port = 0;
};

struct Request : Handle {
    Request() : Handle(Kind::Request) {}
    http::TransferRequest transfer;
    bool sent = false;
    bool received = false;
    http::TransferResult result;
    // Bytes of result.body already handed out; it does not pass the body's size.
    size_t readOffset = 0;
};

// Live handles, so that a stale or foreign pointer is refused instead of followed.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::set<Handle*>& registry() {
    static std::set<Handle*> handles;
    return handles;
}

// The handle is made from a Handle pointer, not from the derived type, so the cast in lookupAny
// gives back the very pointer that was stored.
HINTERNET enroll(std::unique_ptr<Handle> h) {
    std::lock_guard lock(registryMutex());
    registry().insert(h.get());
    return h.release();
}

Handle* lookupAny(HINTERNET h) {
    std::lock_guard lock(registryMutex());
    // Only the pointer value is compared; memory behind an unknown handle is not read.
    auto it = registry().find(static_cast<Handle*>(h));
    if (it == registry().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return *it;
}

template <typename T>
T* lookup(HINTERNET h, Kind kind) {
    Handle* handle = lookupAny(h);
    if (!handle) return nullptr;
    // This test is what makes the static_cast below valid, so T and kind must be given as a
    // matching pair.
    if (handle->kind != kind) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return static_cast<T*>(handle);
}

// Null counts as an empty string; nullopt means the text could not be converted.
std::optional<std::string> toUtf8(const char16_t* text, size_t length) {
    if (!text) return std::string();
    return wideToUtf8(std::u16string_view(text, length));
}
std::optional<std::string> toUtf8(const char16_t* text) { return toUtf8(text, text ? u16len(text) : 0); }

bool fail(DWORD error) {
    SetLastError(error);
    return false;
}

// The time-outs of a session, or of a request that is not sent yet.
http::Timeouts* timeoutsOf(HINTERNET handle) {
    Handle* h = lookupAny(handle);
    if (!h) return nullptr;
    if (h->kind == Kind::Session) return &static_cast<Session*>(h)->timeouts;
    // A connection is refused as well: it holds time-outs, but only as the copy it hands to its
    // requests.
    if (h->kind != Kind::Request) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE), nullptr;
    auto* request = static_cast<Request*>(h);
    if (request->sent) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE), nullptr;
    return &request->transfer.timeouts;
}

// A request's settings may change only until it is sent.
Request* unsentRequest(HINTERNET handle) {
    auto* request = lookup<Request>(handle, Kind::Request);
    if (request && request->sent) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE), nullptr;
    return request;
}

// Splits a CR LF separated block into header lines; each must be "Name: value" without stray line ends.
bool addHeaderBlock(Request& request, const char16_t* headers, DWORD length) {
    // A length of -1 stands for a zero-terminated block; otherwise it counts UTF-16 units, not
    // bytes.
    size_t n = length == static_cast<DWORD>(-1) ? u16len(headers) : length;
    auto text = toUtf8(headers, n);
    if (!text) return fail(ERROR_INVALID_PARAMETER);
    // Lines gather here first, so a bad one leaves the request as it was.
    std::vector<std::string> lines;
    size_t pos = 0;
    // Take "A: 1", CR LF, "B: 2", 10 characters in all: the first pass covers 0 to 4 and sets pos
    // to 6, the second ends at 10 and sets pos to 12, which stops the loop. Empty lines are
    // skipped, so a closing CR LF is allowed.
    while (pos <= text->size()) {
        size_t end = text->find("\r\n", pos);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) continue;
        size_t colon = line.find(':');
        // A lone CR or LF left inside could turn one checked line into two on the wire.
        if (colon == 0 || colon == std::string::npos || line.find_first_of("\r\n") != std::string::npos)
            return fail(ERROR_INVALID_PARAMETER);
        lines.push_back(std::move(line));
    }
    for (auto& line : lines) request.transfer.headerLines.push_back(std::move(line));
    return true;
}

std::u16string widenHeaders(const std::string& raw) {
    // Header bytes need not be valid UTF-8; if they are not, they are read in the ANSI code page.
    if (auto wide = utf8ToWide(raw)) return *wide;
    return ansiToWide(raw);
}

}  // namespace

HINTERNET WinHttpOpen(const char16_t* userAgent, DWORD accessType, const char16_t* proxyName, const char16_t*,
                      DWORD flags) {
    if (flags & WINHTTP_FLAG_ASYNC) return fail(ERROR_INVALID_PARAMETER), nullptr;
    auto session = std::make_unique<Session>();
    auto agent = toUtf8(userAgent);
    if (!agent) return fail(ERROR_INVALID_PARAMETER), nullptr;
    session->userAgent = *agent;
    switch (accessType) {
        case WINHTTP_ACCESS_TYPE_DEFAULT_PROXY:
        case WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY: session->proxyMode = http::ProxyMode::Environment; break;
        case WINHTTP_ACCESS_TYPE_NO_PROXY: session->proxyMode = http::ProxyMode::None; break;
        case WINHTTP_ACCESS_TYPE_NAMED_PROXY: {
            auto proxy = toUtf8(proxyName);
            if (!proxy || proxy->empty()) return fail(ERROR_INVALID_PARAMETER), nullptr;
            session->proxyMode = http::ProxyMode::Named;
            session->proxy = *proxy;
            break;
        }
        default: return fail(ERROR_INVALID_PARAMETER), nullptr;
    }
    return enroll(std::move(session));
}

BOOL WinHttpCrackUrl(const char16_t* url, DWORD urlLength, DWORD, URL_COMPONENTS* c) {
    if (!url || !c || c->dwStructSize != sizeof(URL_COMPONENTS)) return fail(ERROR_INVALID_PARAMETER);
    std::u16string_view text(url, urlLength ? urlLength : u16len(url));
    DWORD error = ERROR_SUCCESS;
    auto parts = http::splitUrl(text, error);
    if (!parts) return fail(error);
    // On entry each length tells what the caller wants: 0 skips the part, a null pointer with
    // another length asks for a pointer into url, and a buffer gets a copy, with the length as its
    // size in characters.
    auto give = [&](char16_t*& pointer, DWORD& length, http::Span span) {
        if (length == 0) return true;
        if (!pointer) {
            // Not zero-terminated and valid only as long as the caller's url; the length tells
            // where the part ends.
            pointer = const_cast<char16_t*>(url) + span.start;
            length = static_cast<DWORD>(span.length);
            return true;
        }
        // Leaves room for the closing zero: a host of 11 characters needs a length of at least 12,
        // and 12 is what is reported back.
        if (length <= span.length) {
            length = static_cast<DWORD>(span.length + 1);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::copy_n(url + span.start, span.length, pointer);
        pointer[span.length] = 0;
        length = static_cast<DWORD>(span.length);
        return true;
    };
    c->nScheme = parts->scheme;
    c->nPort = parts->port;
    // The first part that fails ends the chain; the scheme number, the port and the parts before
    // it are already written.
    return give(c->lpszScheme, c->dwSchemeLength, parts->schemeText) &&
           give(c->lpszHostName, c->dwHostNameLength, parts->host) &&
           give(c->lpszUserName, c->dwUserNameLength, parts->user) &&
           give(c->lpszPassword, c->dwPasswordLength, parts->password) &&
           give(c->lpszUrlPath, c->dwUrlPathLength, parts->path) &&
           give(c->lpszExtraInfo, c->dwExtraInfoLength, parts->extra);
}

HINTERNET WinHttpConnect(HINTERNET sessionHandle, const char16_t* serverName, INTERNET_PORT port, DWORD) {
    auto* session = lookup<Session>(sessionHandle, Kind::Session);
    if (!session) return nullptr;
    auto host = toUtf8(serverName);
    // Nothing is sent here; the name is only kept. These characters would end or shift the host
    // once it stands inside a URL: "a@b" would make a the user and b the host.
    if (!host || host->empty() || host->find_first_of("/?#@ \t\r\n") != std::string::npos)
        return fail(ERROR_WINHTTP_INVALID_URL), nullptr;
    auto connect = std::make_unique<Connect>();
    connect->settings = *session;
    // An IPv6 literal needs its brackets inside a URL.
    connect->hostForUrl = host->find(':') != std::string::npos && host->front() != '[' ? "[" + *host + "]" : *host;
    connect->port = port;
    return enroll(std::move(connect));
}

HINTERNET WinHttpOpenRequest(HINTERNET connectHandle, const char16_t* verb, const char16_t* objectName,
                             const char16_t*, const char16_t*, const char16_t**, DWORD flags) {
    auto* connect = lookup<Connect>(connectHandle, Kind::Connect);
    if (!connect) return nullptr;
    auto method = toUtf8(verb);
    auto object = toUtf8(objectName);
    if (!method || !object) return fail(ERROR_INVALID_PARAMETER), nullptr;
    if (method->empty()) *method = "GET";
    for (char ch : *method)
        if (!std::isalpha(static_cast<unsigned char>(ch))) return fail(ERROR_INVALID_PARAMETER), nullptr;
    if (object->empty() || (*object)[0] != '/') object->insert(0, "/");
    bool secure = (flags & WINHTTP_FLAG_SECURE) != 0;
    // A port left at the default is settled here, 443 for a secure request and 80 otherwise, so
    // the URL below carries an explicit port in both cases.
    INTERNET_PORT port = connect->port != INTERNET_DEFAULT_PORT
                             ? connect->port
                             : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    auto request = std::make_unique<Request>();
    auto& t = request->transfer;
    t.url = std::string(secure ? "https://" : "http://") + connect->hostForUrl + ":" + std::to_string(port) + *object;
    t.method = *method;
    t.userAgent = connect->settings.userAgent;
    t.proxyMode = connect->settings.proxyMode;
    t.proxy = connect->settings.proxy;
    t.maxResponseBytes = connect->settings.maxResponseBytes;
    t.timeouts = connect->settings.timeouts;
    DWORD error = ERROR_SUCCESS;
    // Catches what the parts bring in, such as a space in the object or a bracketed host that is
    // no IPv6 literal, before a handle exists.
    if (!http::splitUrl(std::string_view(t.url), error)) return fail(error), nullptr;
    return enroll(std::move(request));
}

BOOL WinHttpAddRequestHeaders(HINTERNET requestHandle, const char16_t* headers, DWORD length, DWORD) {
    auto* request = lookup<Request>(requestHandle, Kind::Request);
    if (!request) return false;
    if (!headers || request->sent) return fail(request->sent ? ERROR_WINHTTP_INCORRECT_HANDLE_STATE : ERROR_INVALID_PARAMETER);
    return addHeaderBlock(*request, headers, length);
}

BOOL WinHttpSendRequest(HINTERNET requestHandle, const char16_t* headers, DWORD headersLength, const void* optional,
                        DWORD optionalLength, DWORD, uintptr_t) {
    auto* request = lookup<Request>(requestHandle, Kind::Request);
    if (!request) return false;
    if (request->sent) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    // Comes before sent is set, so a request refused for its headers can still be sent with
    // others.
    if (headers && headersLength != 0 && !addHeaderBlock(*request, headers, headersLength)) return false;
    auto& t = request->transfer;
    if (optional && optionalLength) t.body.assign(static_cast<const char*>(optional), optionalLength);
    // A non-null pointer with length 0 is an empty body, and a POST without data gets one too, so
    // that its length of 0 is announced.
    t.hasBody = optional != nullptr || t.method == "POST";
    // Taken at send time: a list set afterwards affects later requests only.
    t.trustAnchorFiles = http::extraTrustAnchorFiles();
    // Set before the transfer, so a request that failed cannot be sent a second time.
    request->sent = true;
    request->result = http::performTransfer(t);
    if (request->result.error != ERROR_SUCCESS) return fail(request->result.error);
    return true;
}

BOOL WinHttpReceiveResponse(HINTERNET requestHandle, void*) {
    auto* request = lookup<Request>(requestHandle, Kind::Request);
    if (!request) return false;
    // The response is already in memory, so there is nothing to wait for; a failed send keeps the
    // query and read calls closed.
    if (!request->sent || request->result.error != ERROR_SUCCESS) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    request->received = true;
    return true;
}

BOOL WinHttpQueryDataAvailable(HINTERNET requestHandle, DWORD* available) {
    auto* request = lookup<Request>(requestHandle, Kind::Request);
    if (!request) return false;
    if (!request->received) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    size_t left = request->result.body.size() - request->readOffset;
    // readOffset stays where it is, so repeated calls give the same answer. A body of 100000 bytes
    // is offered as 65536 and, once those are read, 34464; 0 marks the end.
    if (available) *available = static_cast<DWORD>(std::min<size_t>(left, 64 * 1024));
    return true;
}

BOOL WinHttpReadData(HINTERNET requestHandle, void* buffer, DWORD toRead, DWORD* read) {
    auto* request = lookup<Request>(requestHandle, Kind::Request);
    if (!request) return false;
    if (!request->received) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    if (!buffer && toRead) return fail(ERROR_INVALID_PARAMETER);
    size_t left = request->result.body.size() - request->readOffset;
    // At the end of the body this gives 0, and the call still succeeds.
    size_t n = std::min<size_t>(left, toRead);
    if (n) std::memcpy(buffer, request->result.body.data() + request->readOffset, n);
    request->readOffset += n;
    if (read) *read = static_cast<DWORD>(n);
    return true;
}

// The length counts bytes. A call with no buffer or too small a one fails but reports the size
// needed, so callers can ask first and allocate then.
BOOL WinHttpQueryHeaders(HINTERNET requestHandle, DWORD infoLevel, const char16_t*, void* buffer,
                         DWORD* bufferLength, DWORD*) {
    auto* request = lookup<Request>(requestHandle, Kind::Request);
    if (!request) return false;
    if (!request->received) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    if (!bufferLength) return fail(ERROR_INVALID_PARAMETER);
    DWORD level = infoLevel & 0xFFFF;
    if (level == WINHTTP_QUERY_STATUS_CODE && (infoLevel & WINHTTP_QUERY_FLAG_NUMBER)) {
        if (!buffer || *bufferLength < sizeof(DWORD)) {
            *bufferLength = sizeof(DWORD);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        DWORD status = static_cast<DWORD>(request->result.status);
        std::memcpy(buffer, &status, sizeof status);
        *bufferLength = sizeof(DWORD);
        return true;
    }
    std::u16string text;
    if (level == WINHTTP_QUERY_RAW_HEADERS_CRLF)
        text = widenHeaders(request->result.rawHeaders);
    else if (level == WINHTTP_QUERY_STATUS_CODE)
        text = fromAscii(std::to_string(request->result.status));
    else
        return fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
    // The size needed includes the closing zero, the size reported on success does not: "200"
    // needs 8 bytes and reports 6.
    DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    if (!buffer || *bufferLength < needed) {
        *bufferLength = needed;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, text.c_str(), needed);
    *bufferLength = needed - sizeof(char16_t);
    return true;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
    // Declared outside the locked block, so the object is destroyed after the lock is released.
    std::unique_ptr<Handle> owned;
    {
        std::lock_guard lock(registryMutex());
        auto it = registry().find(static_cast<Handle*>(handle));
        if (it == registry().end()) return fail(ERROR_INVALID_HANDLE);
        owned.reset(*it);
        registry().erase(it);
    }
    return true;
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout) {
    for (int value : {resolveTimeout, connectTimeout, sendTimeout, receiveTimeout})
        if (value < -1) return fail(ERROR_INVALID_PARAMETER);
    // -1 and 0 both become 0, which Timeouts reads as no limit.
    auto ms = [](int value) { return value == -1 ? DWORD{0} : static_cast<DWORD>(value); };
    http::Timeouts* timeouts = timeoutsOf(handle);
    if (!timeouts) return false;
    // The call has no parameter for the overall limit, so the old value is carried into the
    // rebuilt struct.
    DWORD overall = timeouts->overallMs;
    *timeouts = http::Timeouts{ms(resolveTimeout), ms(connectTimeout), ms(sendTimeout), ms(receiveTimeout), overall};
    return true;
}

namespace http {

bool setMaxRedirects(HINTERNET requestHandle, int count) {
    // 0 turns every redirect into an error; the built-in maximum can be lowered but not raised.
    if (count < 0 || count > kMaxRedirects) return fail(ERROR_INVALID_PARAMETER);
    auto* request = unsentRequest(requestHandle);
    if (!request) return false;
    request->transfer.maxRedirects = count;
    return true;
}

// Accepts a session or a request that is not sent yet; 0 removes the limit.
bool setOverallTimeout(HINTERNET handle, DWORD ms) {
    http::Timeouts* timeouts = timeoutsOf(handle);
    if (!timeouts) return false;
    timeouts->overallMs = ms;
    return true;
}

// There is no way back for this request. One opened with WINHTTP_FLAG_SECURE then fails on sending
// with ERROR_WINHTTP_UNRECOGNIZED_SCHEME.
bool setHttpOnly(HINTERNET requestHandle) {
    auto* request = unsentRequest(requestHandle);
    if (!request) return false;
    request->transfer.httpOnly = true;
    return true;
}

bool setMaxResponseBytes(HINTERNET sessionHandle, size_t bytes) {
    auto* session = lookup<Session>(sessionHandle, Kind::Session);
    if (!session) return false;
    session->maxResponseBytes = bytes;
    return true;
}

namespace {
std::mutex& anchorMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::string>& anchorFiles() {
    static std::vector<std::string> files;
    return files;
}
}  // namespace

// Replaces the whole list for the process instead of adding to it.
void setExtraTrustAnchorFiles(std::vector<std::string> pemFiles) {
    std::lock_guard lock(anchorMutex());
    anchorFiles() = std::move(pemFiles);
}

// Returns a copy made under the lock, so a transfer can read it while another thread sets a new
// list.
std::vector<std::string> extraTrustAnchorFiles() {
    std::lock_guard lock(anchorMutex());
    return anchorFiles();
}

}  // namespace http
}  // namespace platform
