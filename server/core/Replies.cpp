#include "server/core/Replies.h"

#include "platform/base/CommonName.h"
#include "server/core/JsonText.h"

namespace Server {

std::string versionReply(const std::string& version, const std::string& edition) {
    return "{\"type\":\"VERSION\",\"version\":\"" + jsonEscape(version) + "\",\"edition\":\"" + jsonEscape(edition) +
           "\",\"api\":\"1.2\"}";
}

std::string outTokenReply(const std::string& token) {
    return "{\"type\":\"OUT_TOKEN\",\"outToken\":\"" + jsonEscape(token) + "\"}";
}

std::string signedTokenReply(const std::string& token) {
    return "{\"type\":\"SIGNED_TOKEN\",\"signedToken\":\"" + jsonEscape(token) + "\"}";
}

std::string infoReply(const std::string& issuer) {
    return "{\"type\":\"INFO\",\"message\" : \"Signing Ceremony - Cert chosen: " + jsonEscape(issuer) + "\" } ";
}

std::string errorReply(const std::string& message, int code, const std::string& module,
                       const std::vector<int>& subCodes, const CertInfo& details) {
    std::string firstLine = message.substr(0, message.find('\n'));
    std::string out = "{\"type\":\"ERROR\",\"errMessage\":\"" + jsonEscape(firstLine) + "\",\"errModule\":\"" +
                      jsonEscape(module) + "\",\"errCode\":\"" + std::to_string(code) + "\"";
    if (!subCodes.empty()) {
        out += ",\"subCode\":[";
        for (size_t i = 0; i < subCodes.size(); ++i) {
            if (i) out += ", ";
            out += "{\"code\" : \"" + std::to_string(subCodes[i]) + "\"}";
        }
        out += " ]";
    }
    if (!details.subject.empty()) out += ",\"serverCertDetails\":" + certDetailsJson(details);
    out += "}";
    return out;
}

std::string certDetailsJson(const CertInfo& d) {
    return "{\"Serial number\" : \"" + jsonEscape(d.serialNumber) + "\", \"Issuer\" : \"" + jsonEscape(d.issuer) +
           "\", \"Valid from\" : \"" + jsonEscape(d.validFrom) + "\", \"Valid to\" : \"" + jsonEscape(d.validTo) +
           "\", \"Subject\" : \"" + jsonEscape(d.subject) + "\", \"Public key\" : \"" + jsonEscape(d.publicKey) +
           "\", \"Certificate thumbprint\" : \"" + jsonEscape(d.thumbprint) + "\", \"Key usage\" : \"" +
           jsonEscape(d.keyUsage) + "\"}";
}

namespace {
// Elements end in a comma; the last one's comma gives way to the closing bracket.
void closeArray(std::string& out, bool wroteElement) {
    if (wroteElement) out.pop_back();
    out += "] ";
}
}  // namespace

std::string certListReply(const std::vector<CertInfo>& certs, bool withDetails) {
    std::string out = "{\"type\":\"CERT_LIST\",\"certList\" : [";
    for (const auto& c : certs) {
        out += " { \"issuer\" : \"" + jsonEscape(platform::extractCommonName(c.issuer)) + "\" , \"sn\" : \"" +
               jsonEscape(c.serialNumber) + "\" , \"subject\" : \"" + jsonEscape(platform::extractCommonName(c.subject)) +
               "\" , \"expirydate\" : \"" + jsonEscape(c.validTo) + "\" },";
    }
    closeArray(out, !certs.empty());
    if (withDetails) {
        out += ", \"certdetails\" : [";
        for (const auto& c : certs) {
            out += " { \"issuer\" : \"" + jsonEscape(platform::extractCommonName(c.issuer)) + "\", \"sn\" : \"" +
                   jsonEscape(c.serialNumber) + "\", \"details\" :" + certDetailsJson(c) + "} ,";
        }
        closeArray(out, !certs.empty());
    }
    out += "}";
    return out;
}

}  // namespace Server
