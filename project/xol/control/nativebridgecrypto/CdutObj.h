#pragma once
// The decoded configuration token (a compact JSON Web Token) and its claim readers. The server builds and
// verifies it; readers of payload claims require the verified flag.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "project/xol/control/nativebridgecrypto/JsonWebToken.h"
#include "project/xol/control/nativebridgecrypto/TrustedCertRecord.h"

namespace CDUT {

using Jwt::ClaimNotPresentException;
using Jwt::TokenDecodeException;
using Jwt::TokenVerificationException;

// The "tlsCert" claim: the TLS server certificate (Base64 DER or PEM), its private key encrypted (RSA-OAEP)
// to the built-in TLS key, and intermediate certificates.
struct TlsArtifacts {
    std::string certificate;
    std::string privateKey;
    std::vector<std::string> intermediateCertificate;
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

    // Checks the RS256 signature with the key of the first x5c certificate and "exp", "nbf" and "iat" at
    // `now` (seconds since 1970) without leeway, then fills iat. Throws on any failure; a verified object
    // is not checked again. Says nothing about who the signer is.
    void verify(int64_t now);
    void verify();
    // Reads "tlsCert"; throws on malformed content.
    void getTlsArtifacts(TlsArtifacts& out) const;

    std::string tokenText;   // compact JWT: header.payload.signature
    int64_t iat = 0;         // issue time, 100 ns units since 1970; 0 until verified
    bool verified = false;   // set once the server's verification succeeded
};

}  // namespace CDUT
