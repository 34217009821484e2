#pragma once
// One blocking HTTP request of the certificate services over the platform's WinHTTP calls: its own
// session, connection and request, all closed before it returns. A response counts only when its status
// is 2xx.
#include <map>
#include <string>
#include <vector>

namespace Nbc {
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
}  // namespace Nbc

class HTTPCommand {
public:
    // 0 when a 2xx response was received completely, else -1. Bytes are appended to `response`.
    int sendRequest(const std::string& url, const std::string& body, const std::vector<std::string>& extraHeaders,
                    bool post, std::string& response);
    // As sendRequest, always with the verb GET (a body travels with it), into a byte vector.
    int httpGet(const std::string& url, const std::string& body, const std::vector<std::string>& extraHeaders,
                std::vector<char>& response);
    // Reads the status line and the header lines of a raw header block (CR LF line ends).
    void parseHeaders(const std::u16string& raw);

    int getCert(const std::string& url, std::string& response);
    int getCRL(const std::string& url, std::string& response);
    // 0, -1, 56 (no Content-Type) or 78 (not an OCSP response).
    int requestOcsp(const std::string& url, const std::string& request, std::string& response);

    // Response headers of the last request; names compare without case.
    std::map<std::string, std::string, Nbc::NoCaseLess> headers;
    int statusCode = 0;

private:
    template <typename Sink>
    int run(const std::string& url, const std::string& body, const std::vector<std::string>& extraHeaders,
            const char16_t* verb, Sink&& append);
};

namespace Nbc {
// Drops a leading HTTP status line and header block that a server may have put into the body itself.
void stripEmbeddedHttpHead(std::string& body);
}  // namespace Nbc
