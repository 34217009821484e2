#pragma once
// The decoded configuration token (a compact JSON Web Token) and its claim readers. The server builds and
// verifies it; readers of payload claims require the verified flag.
#include <stdexcept>
#include <string>
#include <vector>

#include "project/xol/control/nativebridgecrypto/TrustedCertRecord.h"

namespace CDUT {

// A claim that the token does not hold.
class ClaimNotPresentException : public std::runtime_error {
public:
    explicit ClaimNotPresentException(const std::string& claim)
        : std::runtime_error("claim not found: " + claim), claim_(claim) {}
    const std::string& claim() const { return claim_; }

private:
    std::string claim_;
};

// The token's text does not decode as a JSON Web Token.
class TokenDecodeException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CDUTObj {
public:
    CDUTObj() = default;
    explicit CDUTObj(std::string token) : tokenText(std::move(token)) {}

    // The claim's value as compact JSON text.
    std::string getHeaderClaim(const std::string& name) const;
    // Throws std::logic_error before the token has been verified.
    std::string getPayloadClaim(const std::string& name) const;
    // Appends the "x5c" entries (base64 DER, signer first).
    void getX5c(std::vector<std::string>& certificates) const;
    // Appends one record per "whitelist" entry; nothing for an empty claim text.
    void getWhitelist(std::vector<TrustedCertRecord>& records) const;
    std::vector<TrustedCertRecord> getWhitelist() const;

    std::string tokenText;   // compact JWT: header.payload.signature
    bool verified = false;   // set once the server's verification succeeded
};

}  // namespace CDUT
