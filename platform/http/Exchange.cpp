/*
 * Wraps the WinHttp calls that surround sending a blocking request. applyLimits must run before
 * the request is sent; queryStatus and readBody work only after WinHttpReceiveResponse has
 * succeeded. readBody asks for the available amount, reads it and hands it on until nothing is
 * left.
 */
#include "platform/http/Exchange.h"

#include <vector>

namespace platform::http {

// Stops at the first setting that fails and leaves the earlier ones in place. A phaseMs of 0 is
// passed on and means no limit, unlike -1.
bool applyLimits(HINTERNET session, HINTERNET request, const ExchangeLimits& limits) {
    if (limits.phaseMs >= 0 &&
        !WinHttpSetTimeouts(request, limits.phaseMs, limits.phaseMs, limits.phaseMs, limits.phaseMs))
        return false;
    return setOverallTimeout(request, limits.overallMs) && setMaxResponseBytes(session, limits.maxResponseBytes) &&
           setMaxRedirects(request, limits.maxRedirects) && (!limits.httpOnly || setHttpOnly(request));
}

bool readBody(HINTERNET request, const std::function<void(const char*, size_t)>& append, const char** failedCall) {
    std::vector<char> buffer;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) {
            if (failedCall) *failedCall = "WinHttpQueryDataAvailable";
            return false;
        }
        if (available == 0) return true;
        buffer.resize(available);
        DWORD read = 0;
        if (!WinHttpReadData(request, buffer.data(), available, &read)) {
            if (failedCall) *failedCall = "WinHttpReadData";
            return false;
        }
        if (read == 0) return true;
        append(buffer.data(), static_cast<size_t>(read));
    }
}

std::optional<DWORD> queryStatus(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                             nullptr))
        return std::nullopt;
    return status;
}

}  // namespace platform::http
