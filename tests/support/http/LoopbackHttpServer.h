#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS. One connection at a time, one request per
// connection ("Connection: close"). Routes match the path without its query; unknown paths get 404.
// Every request is logged. The server stops by itself after `lifetime` and when destroyed.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport::http {

struct HttpRequest {
    std::string method;
    std::string target;   // as sent: path and query
    std::string path;
    std::string query;    // without '?'
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;   // in order, as sent
    std::string body;
    bool tls = false;

    // First header of that name, compared without case; nullopt when absent.
    std::optional<std::string> header(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string reason;   // default: the usual text for the status
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, these bytes are written instead of a response built from the fields above.
    std::optional<std::string> raw;

    static HttpResponse ok(std::string body, std::string contentType = "application/octet-stream");
    static HttpResponse status_(int status, std::string body = {});
    static HttpResponse redirect(int status, std::string location);
};

using Handler = std::function<HttpResponse(const HttpRequest&)>;

struct ServerOptions {
    bool tls = false;
    std::string certificatePem;   // TLS: server certificate (chain may follow)
    std::string privateKeyPem;    // TLS: its key
    std::chrono::seconds lifetime{120};
};

// Knobs applied to every response.
struct ServerKnobs {
    std::chrono::milliseconds delay{0};   // before the response is written
    bool dropConnection = false;          // close without answering
    size_t maxBodyBytes = 16u * 1024 * 1024;   // larger request bodies are refused with 413
};

class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(ServerOptions options = {});
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    void route(const std::string& path, Handler handler);
    // Shorthand: always the same response.
    void route(const std::string& path, HttpResponse response);
    void setFallback(Handler handler);
    void setKnobs(ServerKnobs knobs);

    unsigned short port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://..."
    std::string baseUrl() const;
    std::string url(const std::string& pathAndQuery) const { return baseUrl() + pathAndQuery; }

    std::vector<HttpRequest> requests() const;
    size_t requestCount() const;
    void clearRequests();

    // Stops accepting and joins the thread (also done by the destructor and at the end of the lifetime).
    void stop();

private:
    void run();
    void serve(int fd);
    HttpResponse dispatch(const HttpRequest& request);

    ServerOptions options_;
    int listenFd_ = -1;
    unsigned short port_ = 0;
    void* sslCtx_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point deadline_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    Handler fallback_;
    ServerKnobs knobs_;
    std::vector<HttpRequest> log_;
    std::thread thread_;
};

}  // namespace testsupport::http
