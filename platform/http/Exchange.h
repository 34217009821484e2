#pragma once
// The parts every caller of one blocking request shares: its limits, the read loop and the status check.
#include <functional>
#include <optional>

#include "platform/http/WinHttp.h"

namespace platform::http {

struct ExchangeLimits {
    DWORD overallMs = kDefaultOverallTimeoutMs;   // the whole exchange, redirects included; 0: none
    int phaseMs = -1;                             // every WinHttpSetTimeouts phase; -1 keeps the defaults
    size_t maxResponseBytes = kDefaultMaxResponseBytes;
    int maxRedirects = kMaxRedirects;
    bool httpOnly = false;                        // the URL and every redirect
};

// Applies the limits to a session and to a request of it that is not sent yet; false with the last error.
bool applyLimits(HINTERNET session, HINTERNET request, const ExchangeLimits& limits);

// Reads the whole body of a received response into `append`. On failure the last error is set and
// `failedCall` (when given) names the call that failed.
bool readBody(HINTERNET request, const std::function<void(const char*, size_t)>& append,
              const char** failedCall = nullptr);

// The numeric status of a received response; nullopt when it cannot be read.
std::optional<DWORD> queryStatus(HINTERNET request);
inline bool isSuccessStatus(DWORD status) { return status >= 200 && status <= 299; }

}  // namespace platform::http
