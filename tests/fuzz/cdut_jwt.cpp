// The CDUT: a compact JSON Web Token from the update server or cdut.txt. Decoded and read claim by claim as
// the server does. First byte odd: the token's signature part is replaced by a valid RS256 signature of
// the program's key, so that the signature check passes and the time checks and claim readers behind it
// are reached; even: the text as it stands.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "project/xol/control/nativebridgecrypto/CdutObj.h"
#include "project/xol/control/nativebridgecrypto/JsonWebToken.h"
#include "tests/fuzz/FuzzKeys.h"
#include "tests/fuzz/FuzzQuietLogs.h"
#include "tests/support/cdut/CdutTestAccess.h"

namespace {
const fuzz::SigningKey& key() {
    static const fuzz::SigningKey k;
    return k;
}

std::string base64Url(const std::vector<unsigned char>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        const uint32_t v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
        for (int s = 18; s >= 6; s -= 6) out += alphabet[(v >> s) & 63];
    }
    return out;
}

// Replaces what follows the last '.' with a signature of what precedes it.
std::string resigned(std::string text) {
    const size_t dot = text.rfind('.');
    if (dot == std::string::npos) return text;
    const auto signature = key().sign(reinterpret_cast<const unsigned char*>(text.data()), dot);
    return text.substr(0, dot + 1) + base64Url(signature);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietBridgeLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) text = resigned(std::move(text));
    CDUT::CDUTObj cdut(text);
    try {
        std::vector<std::string> x5c;
        cdut.getX5c(x5c);
    } catch (const std::exception&) {
    }
    try {
        const Jwt::DecodedToken decoded = Jwt::decode(text);
        Jwt::verifyRs256(decoded, key().certificateDer());
        Jwt::checkTimes(decoded, 1750000000);
        Jwt::numericDate(decoded.payload, "iat");
    } catch (const std::exception&) {
        // Decode, verification and missing-claim exceptions: what the server turns into a refusal.
    }
    // The payload readers of a token the server has verified.
    CDUT::CdutTestAccess::markVerified(cdut);
    try {
        cdut.getWhitelist();
    } catch (const std::exception&) {
    }
    try {
        CDUT::TlsArtifacts tls;
        cdut.getTlsArtifacts(tls);
    } catch (const std::exception&) {
    }
    return 0;
}
