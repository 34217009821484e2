// The parse passes over string bodies (a token is kilobytes of Base64) and white space sixteen bytes at a
// time; it must be switched on before rapidjson is first included, by this file's own header too.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif

#include "server/core/ProtocolHandler.h"

#include <rapidjson/document.h>

#include "server/core/AppLog.h"
#include "server/core/JsonNesting.h"
#include "server/core/JsonText.h"
#include "server/core/LogLevels.h"
#include "server/core/PageErrorLog.h"
#include "server/core/Replies.h"
#include "server/core/ResultCodeText.h"
#include "server/core/ServerLimits.h"

namespace Server {
namespace {
const char kServerModule[] = "meridane-qiv";
const char kBridgeModule[] = "LumoBridge";
const char kParseFailText[] = "Invalid json object, parse fail";
constexpr int kCodeUntrustedTokenSigner = 17;

constexpr int kCodeNoCeremonyWaiting = 9;

std::string text(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

// The page always hears what failed: where the bridge gave a code without a text, the code's own text.
std::string bridgeErrorText(const std::string& err, int code) {
    if (!err.empty()) return err;
    const std::string own = resultCodeText(code);
    return own.empty() ? "The signing library reported error " + std::to_string(code) + "." : own;
}
}  // namespace

ProtocolHandler::ProtocolHandler(IBridge& bridge, IDataUpdate& update, ServerState& state, HandlerHooks hooks)
    : bridge_(bridge), update_(update), state_(state), hooks_(std::move(hooks)) {}

int ProtocolHandler::sendError(IReplySink& out, const std::string& message, int code, const std::string& module,
                               const std::vector<int>& subCodes, const CertInfo& details) {
    appLog(kLogError, "%s\n", logSafe(message).c_str());
    return sendReply(out, errorReply(message, code, module, subCodes, details));
}

int ProtocolHandler::onEstablished(Connection& c, IReplySink& out) {
    // A page's line (of the budget of all pages), though not one of its requests.
    logPageLine(kLogNotice, "Socket connection has been established\n");
    if (hooks_.rotateLog) hooks_.rotateLog();
    const PageErrorScope pageLines(c.pageErrors);
    if (c.control) bridge_.destroyControl(c.control);
    c.control = bridge_.createControl();
    c.assembler.clear();
    c.endCeremony();
    if (state_.editionText == "Unknown") {
        sendError(out, "Meridane Halvern installation is corrupted.", 8, kServerModule);
        return -1;
    }
    return sendReply(out, versionReply(state_.fileVersion, state_.editionText)) < 0 ? -1 : 0;
}

int ProtocolHandler::onReceive(Connection& c, IReplySink& out, const char* data, size_t length, bool messageEnds) {
    const PageErrorScope pageLines(c.pageErrors);
    switch (c.assembler.add(data, length, messageEnds)) {
        case MessageAssembler::Status::Incomplete:
        case MessageAssembler::Status::Discarded:
            return 0;
        case MessageAssembler::Status::TooLarge:
            return sendError(out, "The request is larger than the server accepts.", 10, kServerModule) < 0 ? -1 : 0;
        case MessageAssembler::Status::OverBudget:
            // The server holds as much unanswered input as it will: this connection goes.
            sendError(out, "The server is busy with too many large requests.", 10, kServerModule);
            return -1;
        case MessageAssembler::Status::Complete:
            break;
    }
    return dispatch(c, out, c.assembler.take());
}

int ProtocolHandler::dispatch(Connection& c, IReplySink& out, std::string message) {
    // The parse's memory grows with the nesting and the number of values: a request past either limit is not
    // parsed at all.
    constexpr JsonShape kLimits{Limits::kRequestNesting, Limits::kRequestValues};
    const JsonShape shape = jsonShape(message, kLimits);
    if (shape.depth > kLimits.depth || shape.values > kLimits.values) {
        sendError(out, kParseFailText, 10, kBridgeModule);
        return 0;
    }
    // Parsing in place rewrites the message, so the log takes its copy first.
    const std::string logged = logEnabled(kLogDebug) ? logSafe(message) : std::string();
    // Those sixteen-byte reads are aligned and go up to the block that holds the closing NUL, which may end
    // past the text: with sixteen bytes of room after the text, that block lies within the message's memory.
    if (message.capacity() < message.size() + 16) message.reserve(message.size() + 16);
    rapidjson::Document doc;
    // Iterative: a page's deep nesting costs heap, never the stack. In place: the document's strings point
    // into the message (which outlives it) instead of being copied; parsing stops at the first NUL byte,
    // as it does at a NUL within a sized buffer.
    doc.ParseInsitu<rapidjson::kParseIterativeFlag>(message.data());
    if (doc.HasParseError()) {
        sendError(out, kParseFailText, 10, kBridgeModule);
        return 0;
    }
    if (logEnabled(kLogDebug)) appLog(kLogDebug, ">>> Request: [%s]\n", logged.c_str());
    if (doc.IsObject()) {
        // Const iterators on both sides: one comparison operator fits, with clang as with g++.
        const rapidjson::Value& request = doc;
        if (auto it = request.FindMember("params"); it != request.MemberEnd()) return onParams(c, out, it->value);
        if (auto it = request.FindMember("certName"); it != request.MemberEnd()) return onCertName(c, out, it->value);
        if (auto it = request.FindMember("inToken"); it != request.MemberEnd()) return onInToken(c, out, it->value);
    }
    logPageLine(kLogNotice, "No JSON array has been returned!!!\n");
    // The page is told what was wrong: an error without a text leaves it guessing.
    return sendError(out, "The request has none of the members 'params', 'certName' or 'inToken'.", 7,
                     kServerModule) < 0
               ? -1
               : 0;
}

int ProtocolHandler::onParams(Connection& c, IReplySink& out, const rapidjson::Value& params) {
    // Only an object of text values is a parameter list; anything else is refused before the bridge sees it.
    if (!params.IsObject())
        return sendError(out, "The approval parameters are not a JSON object.", 7, kServerModule) < 0 ? -1 : 0;
    for (auto& m : params.GetObject()) {
        if (!m.value.IsString())
            return sendError(out, "The approval parameter '" + text(m.name) + "' is not a string.", 7,
                             kServerModule) < 0
                       ? -1
                       : 0;
    }
    std::string err;
    int code = 0;
    // A new ceremony: the tokens of one still pending are no longer counted.
    c.endCeremony();
    bridge_.beforeLoad(c.control);
    for (auto& m : params.GetObject()) {
        std::string name = text(m.name), value = text(m.value);
        bridge_.getMParameters(c.control, name, value, err, code);
        // One request, one reply: the first refused parameter answers it and loading stops there.
        if (!err.empty()) return sendError(out, err, code, kBridgeModule) < 0 ? -1 : 0;
    }
    std::vector<int> subCodes;
    CertInfo details;
    err.clear();
    code = 0;
    bridge_.afterLoad(c.control, state_.settings, err, code, details, subCodes);
    if (code == kCodeUntrustedTokenSigner) {
        appLog(kLogDebug,
               "Received INVALID_TOKEN_SIGNATURRE_CERTIFICATE error. QIV will invoke DUP and retry if indicated.\n");
        UpdateResult update;
        {
            // The update's lines are the server's own, whoever asked for it.
            const ServerLineScope own;
            update = update_.run();
        }
        err.clear();
        code = 0;
        subCodes.clear();   // the retry reports its own findings only
        details = CertInfo{};
        bridge_.afterLoad(c.control, state_.settings, err, code, details, subCodes);
        if (code == kCodeUntrustedTokenSigner)
            appLog(kLogDebug,
                   "Received INVALID_TOKEN_SIGNATURRE_CERTIFICATE error again, after downloading the latest CDUT.\n");
        if (update.flags & kNewerTlsCert) {
            appLog(kLogDebug, "A newer TLS cert has been received with the latest CDUT. Trigering SOFT RESET...\n");
            update_.softReset(update.expiry);
        }
    }
    if (!err.empty()) return sendError(out, err, code, kBridgeModule, subCodes, details) < 0 ? -1 : 0;
    return sendCertList(c, out);
}

int ProtocolHandler::sendCertList(Connection& c, IReplySink& out) {
    std::vector<std::string> certs;
    std::string err;
    std::vector<int> subCodes;
    int r = bridge_.getCertificateList(c.control, certs, err, subCodes);
    if (r != 0) return sendError(out, bridgeErrorText(err, r), r, kBridgeModule, subCodes) < 0 ? -1 : 0;
    std::vector<CertInfo> infos;
    infos.reserve(certs.size());
    for (const auto& cert : certs) {
        infos.emplace_back();
        r = bridge_.getCertDetails(cert, infos.back());
        if (r != 0)
            return sendError(out, "The details of an offered certificate cannot be read.", r, kBridgeModule) < 0 ? -1
                                                                                                               : 0;
    }
    // The ceremony is under way: the page's user chooses a certificate next.
    c.ceremonyMoved();
    return sendReply(out, certListReply(infos, state_.settings.certDetails != 0)) < 0 ? -1 : 0;
}

int ProtocolHandler::onCertName(Connection& c, IReplySink& out, const rapidjson::Value& certName) {
    if (!certName.IsObject() || !certName.HasMember("issuer") || !certName.HasMember("sn")) {
        sendError(out, "Either 'issuer' or 'sn' key is missing. Cannot select the certificate.", 1, kServerModule);
        return 0;
    }
    if (!certName["issuer"].IsString()) {
        sendError(out, "Cert choice issuer is not recognized!.", 2, kServerModule);
        return 0;
    }
    if (!certName["sn"].IsString()) {
        sendError(out, "'sn' is not a string", 3, kServerModule);
        return 0;
    }
    std::string issuer = text(certName["issuer"]);
    std::string sn = text(certName["sn"]);
    // A certificate choice starts a new ceremony on this connection.
    c.endCeremony();
    appLog(kLogNotice, "Signing Ceremony - Cert chosen: %s\n", logSafe(issuer).c_str());
    if (sendReply(out, infoReply(issuer)) < 0) return -1;
    std::vector<std::string> tokens;
    std::string err;
    int code = 0;
    std::vector<int> subCodes;
    if (!bridge_.buildCalculateHashRequest(c.control, issuer, sn, tokens, err, code, subCodes))
        return sendError(out, bridgeErrorText(err, code), code, kBridgeModule, subCodes) < 0 ? -1 : 0;
    // Nothing to sign would leave the page waiting for tokens that never come.
    if (tokens.empty())
        return sendError(out, "No approval has been loaded: send 'params' before 'certName'.", 102, kBridgeModule) <
                       0
                   ? -1
                   : 0;
    c.expectedHashes = tokens.size();
    c.ceremonyMoved();
    for (const auto& token : tokens)
        if (sendReply(out, outTokenReply(token)) < 0) return -1;
    return 0;
}

int ProtocolHandler::onInToken(Connection& c, IReplySink& out, const rapidjson::Value& inToken) {
    if (!inToken.IsString() || inToken.GetStringLength() == 0)
        return sendError(out, "Requested token response not returned from wssoc socket!", 6, kServerModule) < 0 ? -1
                                                                                                               : 0;
    // Tokens count only towards a ceremony this connection started and has not finished: any other is
    // answered, never counted.
    if (c.expectedHashes == 0 || c.receivedHashes.size() >= c.expectedHashes)
        return sendError(out, "No signing ceremony is waiting for a hash token.", kCodeNoCeremonyWaiting,
                         kServerModule) < 0
                   ? -1
                   : 0;
    std::string tokenText = text(inToken);
    std::string token;
    unsigned int count = 0;
    bridge_.resHash1(c.control, tokenText, token, count);
    // A token that is not a hash token of this ceremony, or one already counted, takes no place; the page
    // hears why instead of waiting.
    if (count == 0)
        return sendError(out, "The token is not a signed hash token in Base64 of this ceremony, or it came already.",
                         6, kServerModule) < 0
                   ? -1
                   : 0;
    c.receivedHashes.push_back(std::move(token));
    // The bridge counts the tokens of its ceremony; both counts must agree before the ceremony finishes.
    if (c.receivedHashes.size() < c.expectedHashes) {
        c.ceremonyMoved();
        return 0;
    }
    // From here on the ceremony ends, and how it ended is the server's own line: it takes a whole ceremony
    // with the server product's tokens to reach, so no page repeats it cheaply.
    if (count != c.expectedHashes) {
        c.endCeremony();
        const ServerLineScope own;
        return sendError(out, "The hash tokens do not match the ceremony's requests.", 27, kBridgeModule) < 0 ? -1
                                                                                                              : 0;
    }

    std::string err, signedToken;
    int code = 0;
    std::vector<int> subCodes;
    bridge_.finishApprovals(c.control, err, code, c.receivedHashes, signedToken, subCodes);
    c.endCeremony();
    const ServerLineScope own;
    if (!err.empty() || code != 0)
        return sendError(out, bridgeErrorText(err, code), code, kBridgeModule, subCodes) < 0 ? -1 : 0;
    appLog(kLogNotice, "Signing Ceremony is Complete!\n");
    if (sendReply(out, signedTokenReply(signedToken)) < 0) return -1;
    if (state_.remainingCeremonies.fetch_sub(1) - 1 <= 0 && hooks_.requestStop) hooks_.requestStop();
    return 0;
}

void ProtocolHandler::onClosed(Connection& c) {
    if (c.control) bridge_.destroyControl(c.control);
    c.control = nullptr;
    c.assembler.clear();
    c.endCeremony();
    logPageLine(kLogNotice, "session ends, bye bye.\n");
}

}  // namespace Server
