/*
 * Serves HTTP, or HTTPS when a certificate is given, on a loopback port with one background
 * thread. The constructor listens and starts the thread; run accepts connections one at a time,
 * and serve reads a request, logs it, finds its response through dispatch and closes the
 * connection. Routes, fallback, knobs and the log are shared with the calling threads under one
 * mutex, so they can change while the server runs. The thread ends on stop or when the configured
 * lifetime is over.
 */
#include "tests/support/http/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace testsupport::http {
namespace {

struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::string lower(std::string s) {
    // The unsigned cast is needed because tolower is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string reasonFor(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 413: return "Payload Too Large";
        case 500: return "Internal Server Error";
        // Other codes still get some text, so the status line keeps its three parts.
        default: return "Status";
    }
}

// A connection: plain socket or TLS over it; every read and write is bounded by the socket time-outs.
class Connection {
public:
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    // The TLS close notice has to go out while the socket is open. SSL_free runs afterwards as the
    // member is destroyed, and doesn't close a descriptor given by SSL_set_fd.
    ~Connection() {
        if (ssl_) SSL_shutdown(ssl_.get());
        ::close(fd_);
    }
    // Zero or less means that the peer closed, an error occurred or the time-out passed; callers
    // treat these alike.
    long read(char* buffer, size_t n) {
        if (ssl_) return SSL_read(ssl_.get(), buffer, static_cast<int>(n));
        return ::recv(fd_, buffer, n, 0);
    }
    bool writeAll(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            // A send may take only part of the data, so the loop continues from done. MSG_NOSIGNAL
            // turns a closed peer into an error return instead of a SIGPIPE that would end the
            // process.
            long n = ssl_ ? SSL_write(ssl_.get(), data.data() + done, static_cast<int>(data.size() - done))
                          : ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    std::unique_ptr<SSL, SslFree> ssl_;
};

// Has three outcomes: nothing when the connection fails or the request line is malformed, a
// request without its body and tooLarge set, or a complete request.
std::optional<HttpRequest> readRequest(Connection& c, size_t maxBody, bool& tooLarge) {
    std::string data;
    char buffer[8192];
    size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        // Bounds a head that never ends. The check precedes each read, so data can pass 64 KiB by
        // up to one buffer.
        if (data.size() > 64 * 1024) return std::nullopt;
        long n = c.read(buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        data.append(buffer, static_cast<size_t>(n));
    }
    HttpRequest request;
    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // The method ends at the first space and the version starts after the last. "GET /a?b=1
    // HTTP/1.1" has them at 3 and 10, which gives the target "/a?b=1", the path "/a" and the query
    // "b=1".
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    request.version = requestLine.substr(sp2 + 1);
    size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    // A head with only a request line has no line break left, so pos starts at the end and the
    // loop is skipped.
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        // Lines without a colon are ignored rather than failing the request.
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // Only leading blanks are removed from a value; trailing ones stay.
        size_t first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? "" : value.substr(first);
        request.headers.emplace_back(line.substr(0, colon), value);
    }
    size_t length = 0;
    if (auto cl = request.header("Content-Length")) length = std::stoul(*cl);
    // Decided from the declared length alone, before more of the body is read, so the request can
    // still be logged and answered.
    if (length > maxBody) {
        tooLarge = true;
        return request;
    }
    // The reads for the head may already have brought part of the body, or more than it.
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < length) {
        long n = c.read(buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        request.body.append(buffer, static_cast<size_t>(n));
    }
    // Drops bytes beyond the declared length; without Content-Length the body is therefore empty.
    request.body.resize(length);
    return request;
}

std::string render(const HttpResponse& response) {
    // A raw response goes out exactly as given, with no status line, headers or length added.
    if (response.raw) return *response.raw;
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      (response.reason.empty() ? reasonFor(response.status) : response.reason) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
        hasLength = hasLength || lower(name) == "content-length";
    }
    // A Content-Length set by the response is kept, even if it differs from the body's size.
    if (!hasLength) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    // Matches serve, which handles one request per connection.
    out += "Connection: close\r\n\r\n";
    return out + response.body;
}

}  // namespace

std::optional<std::string> HttpRequest::header(const std::string& name) const {
    // Names compare without regard to case, and the first match wins when a header is repeated.
    for (const auto& [n, v] : headers)
        if (lower(n) == lower(name)) return v;
    return std::nullopt;
}

HttpResponse HttpResponse::ok(std::string body, std::string contentType) {
    HttpResponse r;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

HttpResponse HttpResponse::status_(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "text/html");
    return r;
}

HttpResponse HttpResponse::redirect(int status, std::string location) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

LoopbackHttpServer::LoopbackHttpServer(ServerOptions options) : options_(std::move(options)) {
    if (options_.tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx) throw std::runtime_error("SSL_CTX_new failed");
        sslCtx_ = ctx;
        // This BIO keeps its position after the first certificate, so the loop further down
        // continues with the ones that follow.
        std::unique_ptr<BIO, BioFree> certBio(
            BIO_new_mem_buf(options_.certificatePem.data(), static_cast<int>(options_.certificatePem.size())));
        std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
        std::unique_ptr<BIO, BioFree> keyBio(
            BIO_new_mem_buf(options_.privateKeyPem.data(), static_cast<int>(options_.privateKeyPem.size())));
        std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        // The context takes its own references to both, so the local owners may free theirs. It's
        // freed by hand here because a throwing constructor never runs the destructor.
        if (!cert || !key || SSL_CTX_use_certificate(ctx, cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
            SSL_CTX_free(ctx);
            throw std::runtime_error("loopback server: bad TLS certificate or key");
        }
        // Further certificates in the PEM are the chain.
        while (X509* extra = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr))
            SSL_CTX_add0_chain_cert(ctx, extra);
        // The read that ends the loop fails at the end of the PEM and leaves an error queued,
        // which could confuse later TLS calls on this thread.
        ERR_clear_error();
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then reports which one, and port_ keeps
    // it for baseUrl.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
        throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    deadline_ = std::chrono::steady_clock::now() + options_.lifetime;
    // Started last, because run uses the socket, the deadline and the TLS context at once.
    thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
    if (sslCtx_) SSL_CTX_free(static_cast<SSL_CTX*>(sslCtx_));
}

// Can be called again without effect, as the destructor does after an explicit stop. The join
// comes before the close because the thread still polls the descriptor. A handler must not call
// this, since it runs on the thread being joined.
void LoopbackHttpServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

void LoopbackHttpServer::route(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    // A second route for the same path replaces the first, also while the server runs.
    routes_[path] = std::move(handler);
}

void LoopbackHttpServer::route(const std::string& path, HttpResponse response) {
    // The lambda holds its own copy, so each request for the path gets the same response.
    route(path, [response](const HttpRequest&) { return response; });
}

void LoopbackHttpServer::setFallback(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

void LoopbackHttpServer::setKnobs(ServerKnobs knobs) {
    std::lock_guard lock(mutex_);
    knobs_ = knobs;
}

std::string LoopbackHttpServer::baseUrl() const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, which later requests don't change.
    return log_;
}

size_t LoopbackHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

void LoopbackHttpServer::clearRequests() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void LoopbackHttpServer::run() {
    while (!stopping_ && std::chrono::steady_clock::now() < deadline_) {
        pollfd p{listenFd_, POLLIN, 0};
        // Waiting at most 50 ms at a time lets the loop notice stopping_ and the deadline without
        // a connection.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Five seconds for each socket operation, so that a silent client can't hold up the only
        // thread for good.
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        serve(fd);
    }
}

// Takes over fd: the early returns close it by hand, and from the Connection onward its destructor
// does.
void LoopbackHttpServer::serve(int fd) {
    SSL* ssl = nullptr;
    if (sslCtx_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(sslCtx_));
        if (!ssl) {
            ::close(fd);
            return;
        }
        SSL_set_fd(ssl, fd);
        // A client that rejects the certificate ends here, so its attempt doesn't appear in the
        // request log.
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            ::close(fd);
            ERR_clear_error();
            return;
        }
    }
    Connection connection(fd, ssl);
    ServerKnobs knobs;
    {
        std::lock_guard lock(mutex_);
        // Copied so that one request sees one set of knobs and the lock isn't held during network
        // reads.
        knobs = knobs_;
    }
    bool tooLarge = false;
    auto request = readRequest(connection, knobs.maxBodyBytes, tooLarge);
    if (!request) return;
    request->tls = ssl != nullptr;
    {
        std::lock_guard lock(mutex_);
        // Logged before any reply, so a client that has its answer finds the request in the log.
        // Requests that are too large or later dropped are recorded too.
        log_.push_back(*request);
    }
    auto until = std::chrono::steady_clock::now() + knobs.delay;
    // The delay is slept in steps of 10 ms so that stop doesn't have to wait for all of it.
    while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Leaves after reading and logging, so the client sees the connection close without a
    // response.
    if (knobs.dropConnection) return;
    HttpResponse response = tooLarge ? HttpResponse::status_(413) : dispatch(*request);
    connection.writeAll(render(response));
    ERR_clear_error();
}

HttpResponse LoopbackHttpServer::dispatch(const HttpRequest& request) {
    // The handler is copied under the lock but called outside it, so it can itself use route or
    // requests without blocking on the mutex.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = routes_.find(request.path);
        if (it != routes_.end()) handler = it->second;
        else handler = fallback_;
    }
    // Reached when the path has no route and no fallback is set, or when the handler found is
    // empty.
    if (!handler) return HttpResponse::status_(404, "<html><body>Not Found</body></html>");
    try {
        return handler(request);
    } catch (const std::exception& e) {
        // An exception from a handler becomes a 500 with its message as the body, which keeps the
        // server thread running.
        return HttpResponse::status_(500, e.what());
    }
}

}  // namespace testsupport::http
