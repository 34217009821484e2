/*
 * Serves a signing page over HTTP and plays the web service's side of its ceremony. The page and
 * its script are fixed responses, while /approvals, /answer and /result run handlers on this
 * object. Client tokens posted to /answer go to the ceremony, whose reply tokens go back in the
 * response. The report posted to /result is stored under the mutex and wakes waitForOutcome, where
 * the test waits.
 */
#include "tests/browser/CeremonySite.h"

#include <rapidjson/document.h>

#include <stdexcept>

#include "tests/support/ceremony/PageClient.h"
#include "tests/support/server/PrivateMachine.h"

namespace testsupport::browser {

namespace {

using http::HttpRequest;
using http::HttpResponse;
using testsupport::ceremony::jsonText;

HttpResponse json(const std::string& body) { return HttpResponse::ok(body, "application/json"); }

// Malformed JSON leaves the document null, so it throws here just as an array or a bare value
// does.
rapidjson::Document parseObject(const std::string& body) {
    rapidjson::Document d;
    d.Parse(body.c_str(), body.size());
    if (!d.IsObject()) throw std::runtime_error("the body is not a JSON object");
    return d;
}

// A missing member and one that is not a string both read as empty.
std::string member(const rapidjson::Document& d, const char* name) {
    return d.HasMember(name) && d[name].IsString() ? std::string(d[name].GetString(), d[name].GetStringLength())
                                                   : std::string();
}

}  // namespace

CeremonySite::CeremonySite(Ledrane::Ceremony& ceremony, int approvalCount, std::string signingServer,
                           const std::filesystem::path& pageFolder)
    : ceremony_(ceremony), approvals_(approvalCount), signingServer_(std::move(signingServer)),
      http_(http::ServerOptions{false, {}, {}, std::chrono::seconds(300)}) {
    // Both page files are read here, once; the handlers below capture `this`, so the site must
    // stay at its address while they can be called.
    http_.route("/ceremony.html",
                HttpResponse::ok(server::readFile(pageFolder / "ceremony.html"), "text/html; charset=utf-8"));
    http_.route("/ceremony.js",
                HttpResponse::ok(server::readFile(pageFolder / "ceremony.js"), "text/javascript; charset=utf-8"));
    http_.route("/approvals", [this](const HttpRequest&) { return approvals(); });
    http_.route("/answer", [this](const HttpRequest& r) { return answer(r); });
    http_.route("/result", [this](const HttpRequest& r) { return result(r); });
}

HttpResponse CeremonySite::approvals() {
    return json(R"({"server":")" + jsonText(signingServer_) + R"(","approvalXml":")" +
                jsonText(ceremony_.approvalXml(approvals_)) + R"(","approvalName":"Contract","count":)" +
                std::to_string(approvals_) + "}");
}

HttpResponse CeremonySite::answer(const HttpRequest& request) {
    if (request.method != "POST") return HttpResponse::status_(400, "POST the client's tokens");
    const rapidjson::Document d = parseObject(request.body);
    if (!d.HasMember("outTokens") || !d["outTokens"].IsArray()) return HttpResponse::status_(400, "no outTokens");
    std::vector<std::string> outTokens;
    // The whole list is checked before the ceremony sees any token, so a refused request does not
    // advance it.
    for (const auto& t : d["outTokens"].GetArray()) {
        if (!t.IsString()) return HttpResponse::status_(400, "a client token is not a text");
        outTokens.emplace_back(t.GetString(), t.GetStringLength());
    }
    // A client token the server product does not accept throws: the page gets a 500 with the reason.
    std::string body = R"({"inTokens":[)";
    // Only the first token finds '[' at the end and goes without a comma: a and b give ["a","b"],
    // no tokens give [].
    for (const auto& t : ceremony_.answer(outTokens)) body += (body.back() == '[' ? "\"" : ",\"") + jsonText(t) + "\"";
    return json(body + "]}");
}

HttpResponse CeremonySite::result(const HttpRequest& request) {
    const rapidjson::Document d = parseObject(request.body);
    PageOutcome outcome{member(d, "signedToken"), member(d, "step"), member(d, "error")};
    // An empty report becomes an error, so the waiting test gets a reason.
    if (outcome.signedToken.empty() && outcome.error.empty()) outcome.error = "the page posted neither token nor error";
    {
        // The lock ends before the notify, so the woken waiter need not wait for it.
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
    }
    changed_.notify_all();
    return json("{}");
}

// Empty when the limit passes or `givenUp` says so first. An outcome already stored is returned
// even with a limit of zero, and stays stored for later calls.
std::optional<PageOutcome> CeremonySite::waitForOutcome(std::chrono::seconds limit,
                                                        const std::function<bool()>& givenUp) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!outcome_) {
        // `givenUp` runs with the mutex held, so it must not wait for a /result request to finish.
        // A slice begun just before the end can overrun the limit by about 200 ms.
        if (std::chrono::steady_clock::now() >= end || givenUp()) break;
        // Wakes at once on the outcome; the slice only bounds how late `givenUp` is seen.
        changed_.wait_for(lock, std::chrono::milliseconds(200));
    }
    return outcome_;
}

std::string CeremonySite::requestLog() const {
    std::string text;
    // Bodies are cut to 200 bytes each, which keeps long tokens from flooding a failure message.
    for (const auto& r : http_.requests()) text += r.method + " " + r.target + " " + r.body.substr(0, 200) + "\n";
    return text;
}

}  // namespace testsupport::browser
