/*
 * Decodes a JSON Web Token once, checks its signature and times, and hands out its claims as text
 * or records. The constructor only stores a decoding failure, which decoded() throws later. Header
 * claims can be read at once, because verify() takes the signer's certificate from them; payload
 * claims pass through getPayloadClaim, which demands the verified flag. Claims that hold lists or
 * objects arrive as JSON text and are parsed a second time here.
 */
#include "project/xol/control/nativebridgecrypto/CdutObj.h"

#include <ctime>
#include <limits>

#include "project/xol/control/nativebridgecrypto/JsonWebToken.h"
#include "project/xol/control/nativebridgecrypto/Picojson.h"

namespace CDUT {
namespace {

// A whitelist member as text. Numbers must be exact integers: a double would come back rounded
// ("1.2345678901234568e+22") and name another certificate.
std::string memberText(const picojson::value& value) {
    // An integer that fits 64 bits also answers true to is<double>, so the second test is what
    // singles out fractions and oversized numbers. A longer serial number has to come as a JSON
    // string, which passes through unchanged.
    if (value.is<double>() && !value.is<int64_t>())
        throw std::runtime_error(
            "Failed to extract whitelist data from CDUT. A number within a whitelist entry is not an integer of at "
            "most 64 bits.");
    return value.to_str();
}

}  // namespace

CDUTObj::CDUTObj(std::string token) : token_(std::move(token)) {
    try {
        decoded_ = Jwt::decode(token_);
    } catch (const TokenDecodeException& e) {
        decodeError_ = e.what();
    }
}

const Jwt::DecodedToken& CDUTObj::decoded() const {
    if (!decoded_) throw TokenDecodeException(decodeError_);
    return *decoded_;
}

std::string CDUTObj::getHeaderClaim(const std::string& name) const { return Jwt::claimText(decoded().header, name); }

// The flag is tested before decoded(), so an unverified token gives logic_error here even when its
// text did not decode.
std::string CDUTObj::getPayloadClaim(const std::string& name) const {
    if (!verified_)
        throw std::logic_error("Payload claim information should not be extracted from CDUT before CDUT has been verified.");
    return Jwt::claimText(decoded().payload, name);
}

// Needs no verified flag, since verify() itself calls it to find the key. Entries are appended as
// they are read: for ["A", 5] the caller's vector already holds "A" when the exception is thrown.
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

// Appends entry by entry, so records read before a malformed entry stay in the caller's vector
// when this throws.
void CDUTObj::getWhitelist(std::vector<TrustedCertRecord>& records) const {
    std::string text;
    try {
        text = getPayloadClaim("whitelist");
    } catch (const Jwt::ClaimNotPresentException&) {
        // A CDUT without a whitelist trusts no server: the ceremony refuses the signer and looks for a newer one.
        return;
    }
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
        // The two arrays are paired by index: names[3], "public", fills publicKey. A new member
        // needs an entry at the same place in both and a higher loop bound. A member the entry
        // lacks leaves its field as constructed.
        std::string* fields[] = {&record.type, &record.issuer, &record.serialNumber, &record.publicKey, &record.signature};
        const char* names[] = {"type", "issuer", "serialNumber", "public", "signature"};
        for (size_t i = 0; i < 5; ++i) {
            auto it = entry.find(names[i]);
            if (it != entry.end()) *fields[i] = memberText(it->second);
        }
        records.push_back(std::move(record));
    }
}

void CDUTObj::verify() { verify(static_cast<int64_t>(std::time(nullptr))); }

// The order matters: the signature is checked first, so that "exp", "nbf" and "iat" are judged on
// signed content, and the flag is raised only after all of them have passed.
void CDUTObj::verify(int64_t now) {
    if (verified_) return;
    const Jwt::DecodedToken& token = decoded();
    std::vector<std::string> x5c;
    getX5c(x5c);
    if (x5c.empty()) throw TokenVerificationException("claim value does not match expected value");
    Jwt::verifyRs256(token, Jwt::base64Decode(x5c.front()));
    Jwt::checkTimes(token, now);
    constexpr int64_t kTicksPerSecond = 10'000'000;
    const int64_t seconds = Jwt::numericDate(token.payload, "iat");
    // Checked before multiplying, because signed overflow is undefined. The upper limit is
    // 922337203685 seconds; an "iat" of 1700000000 gives 17000000000000000 units.
    if (seconds > std::numeric_limits<int64_t>::max() / kTicksPerSecond ||
        seconds < std::numeric_limits<int64_t>::min() / kTicksPerSecond)
        throw TokenVerificationException("claim \"iat\" is out of range");
    iat_ = seconds * kTicksPerSecond;
    // Raised before the trial reading below, since getWhitelist goes through getPayloadClaim,
    // which would refuse otherwise. The catch block takes back both the flag and iat_, so a
    // rejected token looks as if it had never been verified.
    verified_ = true;
    // A whitelist that does not parse would refuse every server later: such a CDUT is not adopted.
    try {
        std::vector<TrustedCertRecord> whitelist;
        getWhitelist(whitelist);
    } catch (...) {
        verified_ = false;
        iat_ = 0;
        throw;
    }
}

// The second named by "exp" still counts as valid: with "exp" 1000 the result is false at 1000 and
// true at 1001. An unverified token also gives false, so callers must check verified() separately.
bool CDUTObj::expiredAt(int64_t now) const {
    if (!verified_) return false;
    const Jwt::DecodedToken& token = decoded();
    return token.payload.count("exp") && now > Jwt::numericDate(token.payload, "exp");
}

// Fills only the members the claim names and leaves the rest of out as it was; unknown names are
// skipped. Intermediates are appended, and may be given as an array or as a single string.
void CDUTObj::getTlsArtifacts(TlsArtifacts& out) const {
    std::string text = getPayloadClaim("tlsCert");
    if (text.empty()) return;
    picojson::value value;
    std::string error = picojson::parse(value, text);
    if (!error.empty()) throw std::runtime_error("Failed to extract TLS certificate data from CDUT. Error: " + error);
    const picojson::object& members = value.get<picojson::object>();   // throws picojson's type error
    for (const auto& [name, member] : members) {
        if (name == "certificate") {
            out.certificate = member.to_str();
        } else if (name == "privateKey") {
            out.privateKey = member.to_str();
        } else if (name == "intermediateCertificate") {
            if (member.is<picojson::array>()) {
                for (const auto& element : member.get<picojson::array>()) {
                    if (!element.is<std::string>())
                        throw std::runtime_error(
                            "Failed to extract TLS certificate data from CDUT. JSON within intermediate certificate "
                            "tag is not a string.");
                    out.intermediateCertificate.push_back(element.get<std::string>());
                }
            } else if (member.is<std::string>()) {
                out.intermediateCertificate.push_back(member.get<std::string>());
            }
        }
    }
}

std::vector<TrustedCertRecord> CDUTObj::getWhitelist() const {
    std::vector<TrustedCertRecord> records;
    getWhitelist(records);
    return records;
}

}  // namespace CDUT
