#pragma once
// The configuration token (a compact JSON Web Token) and its claim readers. The token is decoded once, when
// the object is made; only verify() marks it verified and sets its issue time. Readers of payload claims
// require the verified flag.
#include <cstdint>
#include <optional>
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
    // Keeps the text and decodes it; a text that does not decode makes every reader and verify() throw the
    // decoding error.
    explicit CDUTObj(std::string token);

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
    // The verified token's "exp" has passed at `now` (seconds since 1970); false without "exp".
    bool expiredAt(int64_t now) const;

    const std::string& token() const { return token_; }
    // Issue time, 100 ns units since 1970; 0 until verified.
    int64_t iat() const { return iat_; }
    bool verified() const { return verified_; }

private:
    // Tests that read payload claims of unsigned, hand-made tokens define it (tests/support); the program never does.
    friend struct CdutTestAccess;
    const Jwt::DecodedToken& decoded() const;

    std::string token_;                      // compact JWT: header.payload.signature, as received
    std::optional<Jwt::DecodedToken> decoded_;
    std::string decodeError_;                // why the text does not decode
    int64_t iat_ = 0;
    bool verified_ = false;
};

}  // namespace CDUT
