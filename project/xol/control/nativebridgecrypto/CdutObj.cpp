#include "project/xol/control/nativebridgecrypto/CdutObj.h"

#include "project/xol/control/nativebridgecrypto/Picojson.h"

namespace CDUT {
namespace {

std::string base64UrlDecode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        size_t v = alphabet.find(c);
        if (v == std::string::npos) throw TokenDecodeException("invalid base64url in token");
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    if (bits >= 6) throw TokenDecodeException("invalid base64url length in token");
    return out;
}

// The decoded JSON object of part 0 (header) or 1 (payload).
picojson::object decodePart(const std::string& token, int part) {
    size_t first = token.find('.');
    size_t second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos)
        throw TokenDecodeException("token is not a compact JSON Web Token");
    std::string text = part == 0 ? token.substr(0, first) : token.substr(first + 1, second - first - 1);
    picojson::value value;
    std::string error = picojson::parse(value, base64UrlDecode(text));
    if (!error.empty()) throw TokenDecodeException("token part is not JSON: " + error);
    if (!value.is<picojson::object>()) throw TokenDecodeException("token part is not a JSON object");
    return value.get<picojson::object>();
}

std::string claimOf(const std::string& token, int part, const std::string& name) {
    picojson::object object = decodePart(token, part);
    auto it = object.find(name);
    if (it == object.end()) throw ClaimNotPresentException(name);
    return it->second.serialize();
}

}  // namespace

std::string CDUTObj::getHeaderClaim(const std::string& name) const { return claimOf(tokenText, 0, name); }

std::string CDUTObj::getPayloadClaim(const std::string& name) const {
    if (!verified)
        throw std::logic_error("Payload claim information should not be extracted from CDUT before CDUT has been verified.");
    return claimOf(tokenText, 1, name);
}

void CDUTObj::getX5c(std::vector<std::string>& certificates) const {
    std::string text = getHeaderClaim("x5c");
    if (text.empty()) throw std::logic_error("x5c claim of CDUT should not be empty.");
    picojson::value value;
    std::string error = picojson::parse(value, text);
    if (!error.empty()) throw std::runtime_error("Failed to extract x5c data from CDUT. Error: " + error);
    if (!value.is<picojson::array>())
        throw std::runtime_error("Failed to extract x5c data from CDUT. JSON under x5c tag is not an array.");
    for (const auto& element : value.get<picojson::array>()) {
        if (!element.is<std::string>())
            throw std::runtime_error("Failed to extract x5c data from CDUT. JSON within x5c array is not a string.");
        certificates.push_back(element.get<std::string>());
    }
}

void CDUTObj::getWhitelist(std::vector<TrustedCertRecord>& records) const {
    std::string text = getPayloadClaim("whitelist");
    if (text.empty()) return;
    picojson::value value;
    std::string error = picojson::parse(value, text);
    if (!error.empty()) throw std::runtime_error("Failed to extract whitelist data from CDUT. Error: " + error);
    if (!value.is<picojson::array>())
        throw std::runtime_error("Failed to extract whitelist data from CDUT. JSON under whitelist tag is not an array.");
    for (const auto& element : value.get<picojson::array>()) {
        if (!element.is<picojson::object>())
            throw std::runtime_error(
                "Failed to extract whitelist data from CDUT. JSON within whitelist array is not an object.");
        const picojson::object& entry = element.get<picojson::object>();
        TrustedCertRecord record;
        std::string* fields[] = {&record.type, &record.issuer, &record.serialNumber, &record.publicKey, &record.signature};
        const char* names[] = {"type", "issuer", "serialNumber", "public", "signature"};
        for (size_t i = 0; i < 5; ++i) {
            auto it = entry.find(names[i]);
            if (it != entry.end()) *fields[i] = it->second.to_str();
        }
        records.push_back(std::move(record));
    }
}

std::vector<TrustedCertRecord> CDUTObj::getWhitelist() const {
    std::vector<TrustedCertRecord> records;
    getWhitelist(records);
    return records;
}

}  // namespace CDUT
