/*
 * Builds the JSON replies by joining fixed pieces of text with the caller's values, without a JSON
 * writer. Each text value goes through appendJsonEscaped, so a quote or line break in it cannot
 * break the reply; numbers are written directly. The uneven blanks in the literals are part of
 * what the page receives, so tidying them changes the reply.
 */
#include "server/core/Replies.h"

#include <string_view>
#include <utility>

#include "platform/base/CommonName.h"
#include "server/core/JsonText.h"

namespace Server {
namespace {
// head + escaped text + tail, in one allocation when the text needs no escaping (as a Base64 token).
std::string wrapped(std::string_view head, std::string_view text, std::string_view tail) {
    std::string out;
    out.reserve(head.size() + text.size() + tail.size());
    out += head;
    appendJsonEscaped(out, text);
    out += tail;
    return out;
}

// Elements end in a comma; the last one's comma gives way to the closing bracket.
void closeArray(std::string& out, bool wroteElement) {
    // The element must end in exactly one comma with nothing after it, since one character is
    // removed. With no element the last character is the opening bracket, which has to stay: "["
    // becomes "[] ".
    if (wroteElement) out.pop_back();
    out += "] ";
}

void appendCertDetails(std::string& out, const CertInfo& d) {
    // Holds pointers to the strings of d, so nothing is copied. The order here is the order in the
    // reply, and an empty value is still written, as "".
    const std::pair<const char*, const std::string*> fields[] = {
        {"Serial number", &d.serialNumber}, {"Issuer", &d.issuer},           {"Valid from", &d.validFrom},
        {"Valid to", &d.validTo},           {"Subject", &d.subject},         {"Public key", &d.publicKey},
        {"Certificate thumbprint", &d.thumbprint}, {"Key usage", &d.keyUsage}};
    out += '{';
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) out += ", ";
        first = false;
        out += '"';
        out += name;
        out += "\" : \"";
        appendJsonEscaped(out, *value);
        out += '"';
    }
    out += '}';
}
}  // namespace

std::string versionReply(const std::string& version, const std::string& edition) {
    std::string out = "{\"type\":\"VERSION\",\"version\":\"";
    appendJsonEscaped(out, version);
    out += "\",\"edition\":\"";
    appendJsonEscaped(out, edition);
    out += "\",\"api\":\"1.2\"}";
    return out;
}

std::string outTokenReply(const std::string& token) {
    return wrapped("{\"type\":\"OUT_TOKEN\",\"outToken\":\"", token, "\"}");
}

std::string signedTokenReply(const std::string& token) {
    return wrapped("{\"type\":\"SIGNED_TOKEN\",\"signedToken\":\"", token, "\"}");
}

std::string infoReply(const std::string& issuer) {
    return wrapped("{\"type\":\"INFO\",\"message\" : \"Signing Ceremony - Cert chosen: ", issuer, "\" } ");
}

std::string errorReply(const std::string& message, int code, const std::string& module,
                       const std::vector<int>& subCodes, const CertInfo& details) {
    // Without a line break, find gives npos and substr keeps the whole message; "Failed\nDetail"
    // is cut to "Failed". The view points into message, so no copy is made.
    std::string_view firstLine = std::string_view(message).substr(0, message.find('\n'));
    std::string out = "{\"type\":\"ERROR\",\"errMessage\":\"";
    appendJsonEscaped(out, firstLine);
    out += "\",\"errModule\":\"";
    appendJsonEscaped(out, module);
    out += "\",\"errCode\":\"";
    out += std::to_string(code);
    out += "\"";
    // Codes go out as quoted strings, like errCode: 5 and 7 give "subCode":[{"code" : "5"},
    // {"code" : "7"} ].
    if (!subCodes.empty()) {
        out += ",\"subCode\":[";
        for (size_t i = 0; i < subCodes.size(); ++i) {
            if (i) out += ", ";
            out += "{\"code\" : \"";
            out += std::to_string(subCodes[i]);
            out += "\"}";
        }
        out += " ]";
    }
    // The subject alone decides whether details are sent; the other fields are not looked at.
    if (!details.subject.empty()) {
        out += ",\"serverCertDetails\":";
        appendCertDetails(out, details);
    }
    out += "}";
    return out;
}

std::string certDetailsJson(const CertInfo& d) {
    std::string out;
    appendCertDetails(out, d);
    return out;
}

std::string certListReply(const std::vector<CertInfo>& certs, bool withDetails) {
    std::string out = "{\"type\":\"CERT_LIST\",\"certList\" : [";
    for (const auto& c : certs) {
        out += " { \"issuer\" : \"";
        appendJsonEscaped(out, platform::extractCommonName(c.issuer));
        out += "\" , \"sn\" : \"";
        appendJsonEscaped(out, c.serialNumber);
        out += "\" , \"subject\" : \"";
        appendJsonEscaped(out, platform::extractCommonName(c.subject));
        out += "\" , \"expirydate\" : \"";
        appendJsonEscaped(out, c.validTo);
        out += "\" },";
    }
    closeArray(out, !certs.empty());
    if (withDetails) {
        // The second pass keeps the order of the first, so entries of both arrays match by
        // position. Issuer and subject are shortened to their common names in the entries, while
        // the details carry them in full. No certificates give "certList" : [] , "certdetails" :
        // [] }.
        out += ", \"certdetails\" : [";
        for (const auto& c : certs) {
            out += " { \"issuer\" : \"";
            appendJsonEscaped(out, platform::extractCommonName(c.issuer));
            out += "\", \"sn\" : \"";
            appendJsonEscaped(out, c.serialNumber);
            out += "\", \"details\" :";
            appendCertDetails(out, c);
            out += "} ,";
        }
        closeArray(out, !certs.empty());
    }
    out += "}";
    return out;
}

}  // namespace Server
