#pragma once
// Download of a CRL from an http distribution point, bounded in time and size, and the walk over a
// certificate's distribution points that the chain engine and the certificate services share.
#include <openssl/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/crypt/Types.h"

namespace platform::crypt {

constexpr size_t kMaxCrlBytes = 16u * 1024 * 1024;

// The response body of a GET on an "http://" URL with status 200; nullopt on any failure (other
// schemes, connection, time-out, status, size). Redirects are followed within http.
std::optional<Bytes> fetchCrlOverHttp(const std::string& url, DWORD timeoutMs);

// The whole content of the regular file at `path` named by a "file://" distribution point, at most
// kMaxCrlBytes. Opened without following a link and without blocking, and judged on what was opened: a
// FIFO, a device, a directory or a link never feeds (or hangs) a revocation check.
bool readCrlFile(const std::string& path, Bytes& out);

// The URIs among the full names of each distribution point of `cert`, one list per point (points without a
// full name or without a URI give none), in the order of the extension and of every occurrence of it.
// URIs holding a NUL are left out. Leaves no OpenSSL error behind.
std::vector<std::vector<std::string>> crlDistributionPointUris(const X509* cert);

// The http distribution point URLs of a certificate, in order.
std::vector<std::string> httpCrlUrls(PCCERT_CONTEXT cert);

}  // namespace platform::crypt
