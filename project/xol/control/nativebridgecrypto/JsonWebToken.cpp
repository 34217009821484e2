/*
 * Turns the text of a compact token into JSON objects and raw signature bytes, then checks them.
 * decode splits the text at its dots, decodes the parts and keeps the signed text beside the
 * signature. It verifies nothing, so a caller runs verifyRs256 and checkTimes on the result before
 * relying on a claim. Failures leave as exceptions, and no state is kept between calls.
 */
#include "project/xol/control/nativebridgecrypto/JsonWebToken.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "project/xol/control/nativebridgecrypto/OpenSslHolders.h"

namespace Jwt {
namespace {

int valueOf(char c, bool url) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
}

// Collects six bits per character and emits a byte once eight are there. "TWE" gives 19, 22, 4:
// after W the buffer is 1238 with 12 bits, so 1238 >> 4 emits 77 ('M'); after E it emits 97 ('a')
// and leaves two zero bits. "TWF" leaves the bits 01 and throws, so one byte string has no second
// spelling through its spare bits.
std::vector<unsigned char> decodeBase64(const std::string& text, bool url) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
    // At most two '=' were dropped above; a third stays in range and fails as a character.
    // Standard text that carries padding must fill its last group of four: "TQ==" passes, "TQ="
    // throws.
    if (!url && end != text.size() && text.size() % 4 != 0) throw TokenDecodeException("invalid base64 padding");
    std::vector<unsigned char> out;
    out.reserve(end * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < end; ++i) {
        int v = valueOf(text[i], url);
        if (v < 0) throw TokenDecodeException(url ? "invalid base64url in token" : "invalid base64 text");
        // Bits shifted off the top belong to bytes already emitted; at most six unread bits are
        // left before each shift.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
        }
    }
    // A lone trailing character cannot carry a byte; leftover bits must be zero.
    if (bits >= 6 || (buffer & ((1u << bits) - 1)) != 0)
        throw TokenDecodeException(url ? "invalid base64url length in token" : "invalid base64 length");
    return out;
}

picojson::object parseObject(const std::vector<unsigned char>& bytes) {
    picojson::value value;
    std::string error = picojson::parse(value, std::string(bytes.begin(), bytes.end()));
    if (!error.empty()) throw TokenDecodeException("token part is not JSON: " + error);
    if (!value.is<picojson::object>()) throw TokenDecodeException("token part is not a JSON object");
    return value.get<picojson::object>();
}

}  // namespace

std::vector<unsigned char> base64Decode(const std::string& text) { return decodeBase64(text, false); }

DecodedToken decode(const std::string& text) {
    // Checked before any decoding, so an oversized text costs no further work.
    if (text.size() > kMaxTokenBytes) throw TokenDecodeException("token is too long");
    size_t first = text.find('.');
    size_t second = first == std::string::npos ? std::string::npos : text.find('.', first + 1);
    if (second == std::string::npos || text.find('.', second + 1) != std::string::npos)
        throw TokenDecodeException("token is not a compact JSON Web Token");
    DecodedToken token;
    token.header = parseObject(decodeBase64(text.substr(0, first), true));
    token.payload = parseObject(decodeBase64(text.substr(first + 1, second - first - 1), true));
    // The signature covers the encoded text as it was received. Serializing the parsed objects
    // again could change spacing or order and break the check.
    token.signingInput = text.substr(0, second);
    token.signature = decodeBase64(text.substr(second + 1), true);
    return token;
}

// A string claim comes back with its JSON quotes and escapes, so the claim abc yields five
// characters.
std::string claimText(const picojson::object& claims, const std::string& name) {
    auto it = claims.find(name);
    if (it == claims.end()) throw ClaimNotPresentException(name);
    return it->second.serialize();
}

// 1700000000 is returned as it stands; 1700000000.5 or the same digits in quotes throw.
int64_t numericDate(const picojson::object& claims, const std::string& name) {
    auto it = claims.find(name);
    if (it == claims.end()) throw ClaimNotPresentException(name);
    // picojson keeps integers that fit 64 bits exactly; anything else arrives as a double.
    if (!it->second.is<int64_t>())
        throw TokenVerificationException("claim \"" + name + "\" is not an integer NumericDate");
    return it->second.get<int64_t>();
}

void verifyRs256(const DecodedToken& token, const std::vector<unsigned char>& certificateDer) {
    auto alg = token.header.find("alg");
    if (alg == token.header.end()) throw ClaimNotPresentException("alg");
    if (!alg->second.is<std::string>() || alg->second.get<std::string>() != "RS256")
        throw TokenVerificationException("token verification failed: wrong algorithm");

    // d2i_X509 moves p past what it read, so p short of the end means extra bytes after the
    // certificate, which are refused too.
    const unsigned char* p = certificateDer.data();
    Nbc::X509Holder cert(d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())));
    if (!cert || p != certificateDer.data() + certificateDer.size())
        throw TokenVerificationException("token verification failed: the x5c certificate cannot be read");
    // The key is borrowed from cert and must not be freed here.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key || !EVP_PKEY_is_a(key, "RSA"))
        throw TokenVerificationException("token verification failed: the x5c certificate has no RSA key");

    // No padding is set because OpenSSL's default for an RSA key is PKCS #1 v1.5, the one RS256
    // uses.
    Nbc::EvpMdCtxHolder ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, key, nullptr) != 1)
        throw TokenVerificationException("token verification failed: cannot set up the RS256 check");
    int ok = EVP_DigestVerify(ctx.get(), token.signature.data(), token.signature.size(),
                              reinterpret_cast<const unsigned char*>(token.signingInput.data()),
                              token.signingInput.size());
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so the
    // test must be against 1, not for non-zero.
    if (ok != 1) throw TokenVerificationException("token verification failed: invalid signature");
}

// The limits themselves pass: with "exp" 1000, now 1000 is accepted and 1001 throws; with "nbf"
// 1000, 999 throws and 1000 is accepted. The count test lets an absent claim pass, while a present
// one of the wrong type throws from numericDate.
void checkTimes(const DecodedToken& token, int64_t now) {
    if (token.payload.count("exp") && now > numericDate(token.payload, "exp"))
        throw TokenVerificationException("token expired");
    if (token.payload.count("nbf") && now < numericDate(token.payload, "nbf"))
        throw TokenVerificationException("token verification failed: token not yet valid (nbf)");
    if (token.payload.count("iat") && now < numericDate(token.payload, "iat"))
        throw TokenVerificationException("token verification failed: token issued in the future (iat)");
}

}  // namespace Jwt
