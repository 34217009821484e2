/*
 * Plays the signing page in a ceremony: it sends JSON requests over a WebSocket and reads the
 * replies in strict order. Connecting consumes the greeting, then sendParams, choose and
 * sendHashTokens follow one another, each leaving no expected reply unread when it succeeds.
 * runCeremony drives these steps and passes the tokens between the page and the server object.
 */
#include "tests/support/ceremony/PageClient.h"

#include <rapidjson/document.h>

#include <stdexcept>

#include "tests/support/ceremony/CeremonyPki.h"
#include "tests/support/pki/TestPki.h"

namespace testsupport::ceremony {

Reply parseReply(const std::string& text) {
    Reply r;
    rapidjson::Document d;
    d.Parse(text.c_str());
    // Text that is no JSON object gives an empty type, which differs from the "none" of a missing
    // message.
    if (!d.IsObject()) return r;
    // A member that is absent or not a string reads as empty, so callers need no separate check.
    auto get = [&d](const char* name) {
        return d.HasMember(name) && d[name].IsString() ? std::string(d[name].GetString()) : std::string();
    };
    r.type = get("type");
    r.errCode = get("errCode");
    r.errMessage = get("errMessage");
    r.outToken = get("outToken");
    r.signedToken = get("signedToken");
    if (d.HasMember("certList") && d["certList"].IsArray()) r.certs = static_cast<int>(d["certList"].Size());
    return r;
}

std::string jsonText(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Puts a backslash before quotes and backslashes: a"b becomes a\"b.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::unique_ptr<PageClient> PageClient::connect(int port, std::string* error, int timeoutSeconds) {
    std::string why;
    auto ws = TestSupport::WsClient::connect("127.0.0.1", port, &why, timeoutSeconds);
    if (!ws) {
        if (error) *error = why.empty() ? "cannot connect" : why;
        return nullptr;
    }
    std::unique_ptr<PageClient> page(new PageClient(std::move(ws)));
    // The greeting has to be taken here, or the first request would read it as its own reply.
    if (page->next().type != "VERSION") {
        if (error) *error = "no VERSION greeting";
        return nullptr;
    }
    return page;
}

Reply PageClient::next() {
    auto text = ws_->receive();
    if (text) return parseReply(*text);
    Reply none;
    none.type = "none";
    return none;
}

Reply PageClient::sendParams(const std::string& approvalXml) {
    ws_->sendText(R"({"params":{"ApprovalXML":")" + jsonText(approvalXml) + R"(","ApprovalName":"Contract"}})");
    return next();
}

std::vector<std::string> PageClient::choose(X509* cert, int approvals, Reply& last) {
    ws_->sendText(R"({"certName":{"issuer":")" + jsonText(issuerCommonName(cert)) + R"(","sn":")" +
                  serialText(cert) + R"("}})");
    std::vector<std::string> tokens;
    last = next();
    if (last.type != "INFO") return tokens;
    // Stops at the first other reply. With three approvals and an error in second place, one token
    // is returned and last holds the error, so callers compare the size with approvals.
    for (int i = 0; i < approvals; ++i) {
        last = next();
        if (last.type != "OUT_TOKEN") return tokens;
        tokens.push_back(last.outToken);
    }
    return tokens;
}

Reply PageClient::sendHashTokens(const std::vector<std::string>& tokens) {
    for (const auto& t : tokens) ws_->sendText(R"({"inToken":")" + t + R"("})");
    // Reads once, after all the tokens are sent, so this expects a single reply for the whole
    // batch.
    return next();
}

std::string runCeremony(PageClient& page, Ledrane::Ceremony& server, X509* cert, int approvals) {
    const Reply list = page.sendParams(server.approvalXml(approvals));
    if (list.type != "CERT_LIST") return "params: " + list.type + " " + list.errCode + " " + list.errMessage;
    Reply last;
    const auto out = page.choose(cert, approvals, last);
    if (out.size() != static_cast<size_t>(approvals))
        return "certName: " + last.type + " " + last.errCode + " " + last.errMessage;
    std::vector<std::string> hashTokens;
    // An exception from the server object becomes text like the other failures; the prefix names
    // the step that failed.
    try {
        hashTokens = server.answer(out);
    } catch (const std::exception& e) {
        return std::string("client token: ") + e.what();
    }
    const Reply done = page.sendHashTokens(hashTokens);
    if (done.type != "SIGNED_TOKEN") return "inToken: " + done.type + " " + done.errCode + " " + done.errMessage;
    return server.checkSignedToken(done.signedToken, pki::certDer(cert));
}

}  // namespace testsupport::ceremony
