#pragma once
// Compact JSON Web Tokens as the CDUT uses them: decoding (picojson), RS256 signatures checked with the key
// of a given certificate, and the "exp", "nbf" and "iat" checks without leeway. Nothing else is accepted.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "project/xol/control/nativebridgecrypto/Picojson.h"

namespace Jwt {

// A claim that the token does not hold.
class ClaimNotPresentException : public std::runtime_error {
public:
    explicit ClaimNotPresentException(const std::string& claim)
        : std::runtime_error("claim not found: " + claim), claim_(claim) {}
    const std::string& claim() const { return claim_; }

private:
    std::string claim_;
};

// The text does not decode as a compact JSON Web Token.
class TokenDecodeException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The token decodes but does not verify (signature, algorithm, times, claim types).
class TokenVerificationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Longest token text accepted; a CDUT is a few kilobytes.
constexpr size_t kMaxTokenBytes = 1 << 20;

struct DecodedToken {
    picojson::object header;
    picojson::object payload;
    std::string signingInput;                 // base64url(header) "." base64url(payload)
    std::vector<unsigned char> signature;
};

// Throws TokenDecodeException for anything but three base64url parts whose first two are JSON objects.
DecodedToken decode(const std::string& text);

// The claim as compact JSON text; ClaimNotPresentException when absent.
std::string claimText(const picojson::object& claims, const std::string& name);

// An integer NumericDate claim in seconds; ClaimNotPresentException when absent, TokenVerificationException
// when it is not an exact integer that fits 64 bits.
int64_t numericDate(const picojson::object& claims, const std::string& name);

// "alg" must be "RS256" and the signature must verify with the RSA key of the DER certificate.
void verifyRs256(const DecodedToken& token, const std::vector<unsigned char>& certificateDer);

// "exp" not passed, "nbf" and "iat" not in the future, each when present; `now` in seconds since 1970.
void checkTimes(const DecodedToken& token, int64_t now);

// Standard Base64 (padding optional, no white space); throws TokenDecodeException on anything else.
std::vector<unsigned char> base64Decode(const std::string& text);

}  // namespace Jwt
