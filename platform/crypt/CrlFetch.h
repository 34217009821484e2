#pragma once
// Download of a CRL from an http distribution point, bounded in time and size.
#include <functional>
#include <optional>
#include <string>

#include "platform/crypt/Types.h"

namespace platform::crypt {

constexpr size_t kMaxCrlBytes = 16u * 1024 * 1024;

// The response body of a GET on an "http://" URL with status 200; nullopt on any failure (other
// schemes, connection, time-out, status, size). Redirects are followed within http.
std::optional<Bytes> fetchCrlOverHttp(const std::string& url, DWORD timeoutMs);

// The http distribution point URLs of a certificate, in order.
std::vector<std::string> httpCrlUrls(PCCERT_CONTEXT cert);

}  // namespace platform::crypt
