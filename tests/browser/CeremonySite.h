#pragma once
// The web service behind the browser's signing page, on loopback HTTP: it serves the page, issues the
// approval tokens of its ceremony with the stand-in server product, answers the client's tokens with hash
// tokens and takes the page's outcome (the signed token, or the step that failed and why).
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/ledrane/LedraneCeremony.h"

namespace testsupport::browser {

struct PageOutcome {
    std::string signedToken;
    std::string step, error;   // where and why the page failed
};

class CeremonySite {
public:
    // `signingServer` is the wss URL the page connects to; `ceremony` outlives the site.
    CeremonySite(Ledrane::Ceremony& ceremony, int approvalCount, std::string signingServer,
                 const std::filesystem::path& pageFolder);

    std::string pageUrl() const { return http_.url("/ceremony.html"); }
    // The outcome the page posted; nullopt when `limit` passed or `givenUp` said so first.
    std::optional<PageOutcome> waitForOutcome(std::chrono::seconds limit, const std::function<bool()>& givenUp);
    // The requests the site answered, one per line, for failure messages.
    std::string requestLog() const;

private:
    http::HttpResponse approvals();
    http::HttpResponse answer(const http::HttpRequest& request);
    http::HttpResponse result(const http::HttpRequest& request);

    Ledrane::Ceremony& ceremony_;
    const int approvals_;
    const std::string signingServer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<PageOutcome> outcome_;
    // Last member: its thread stops before the rest goes.
    http::LoopbackHttpServer http_;
};

}  // namespace testsupport::browser
