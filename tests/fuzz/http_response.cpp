// What an HTTP server answers (OCSP, CRL and certificate downloads, the update server): the raw header
// block as the platform layer hands it on, a body that may carry an HTTP head of its own, and a redirect
// target. The bytes come from the fuzzer instead of a socket; libcurl's own reading is not ours.
// Layout: header block, a zero byte, body, a zero byte, redirect target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/CodePage.h"
#include "platform/http/CurlTransfer.h"
#include "platform/http/UrlParts.h"
#include "project/xol/control/nativebridgecrypto/HttpCommand.h"
#include "tests/fuzz/FuzzQuietLogs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietBridgeLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t a = all.find('\0');
    const std::string_view head = all.substr(0, a);
    const std::string_view rest = a == std::string_view::npos ? std::string_view() : all.substr(a + 1);
    const size_t b = rest.find('\0');
    std::string body(rest.substr(0, b));
    const std::string_view target = b == std::string_view::npos ? std::string_view() : rest.substr(b + 1);

    HTTPCommand command;
    // The platform layer widens the header block as UTF-8, or as ANSI when it is not UTF-8.
    const auto wide = platform::utf8ToWide(head);
    command.parseHeaders(wide ? *wide : platform::ansiToWide(head));
    Nbc::stripEmbeddedHttpHead(body);
    platform::DWORD error = 0;
    platform::http::splitUrl(target, error);
    for (int scheme : {platform::INTERNET_SCHEME_HTTP, platform::INTERNET_SCHEME_HTTPS}) {
        for (bool httpOnly : {false, true}) platform::http::redirectAllowed(scheme, std::string(target), httpOnly, error);
    }
    return 0;
}
