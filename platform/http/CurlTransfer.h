#pragma once
// One HTTP exchange on one libcurl easy handle, redirects followed by hand so that each hop is checked.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/http/WinHttp.h"

namespace platform::http {

enum class ProxyMode { Environment, None, Named };

// Milliseconds, 0 for no limit (see WinHttpSetTimeouts).
struct Timeouts {
    DWORD resolveMs = kDefaultResolveTimeoutMs;
    DWORD connectMs = kDefaultConnectTimeoutMs;
    DWORD sendMs = kDefaultSendTimeoutMs;
    DWORD receiveMs = kDefaultReceiveTimeoutMs;
    DWORD overallMs = kDefaultOverallTimeoutMs;   // across every hop
};

struct TransferRequest {
    std::string url;                        // absolute http or https URL
    std::string method = "GET";             // a GET may carry a body as well
    std::string body;
    bool hasBody = false;
    std::vector<std::string> headerLines;   // "Name: value", no line ends
    std::string userAgent;
    ProxyMode proxyMode = ProxyMode::Environment;
    std::string proxy;                      // ProxyMode::Named
    size_t maxResponseBytes = 0;
    std::vector<std::string> trustAnchorFiles;
    Timeouts timeouts;
    int maxRedirects = kMaxRedirects;
    bool httpOnly = false;                  // for the URL and every redirect
};

struct TransferResult {
    DWORD error = ERROR_SUCCESS;   // WinHTTP error number; ERROR_SUCCESS when a final response came
    long status = 0;
    std::string rawHeaders;        // of the final response
    std::string body;
    std::string detail;            // libcurl's own text, for diagnostics
};

TransferResult performTransfer(const TransferRequest& request);

// Whether a redirect from a URL of `fromScheme` to `target` may be followed (pure).
bool redirectAllowed(int fromScheme, const std::string& target, bool httpOnly, DWORD& error);

}  // namespace platform::http
