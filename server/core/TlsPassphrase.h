#pragma once
// The TLS key's pass phrase is kept only encrypted (AES-128-CBC under a key derived from a password and
// salt of the build) and decrypted when needed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Server {

struct KdfSecret {
    std::string_view password;   // 12 characters used
    std::string_view salt;       // first 8 bytes used
    std::string_view ivText;     // initial IV text, overwritten by the derivation
};
// The build's own secret.
KdfSecret builtinKdfSecret();

struct KeyIv {
    unsigned char key[64] = {};
    unsigned char iv[16] = {};
};

std::optional<KeyIv> deriveKeyAndIv(const KdfSecret& secret);
// 0 on success, 7 for an empty input, 14 for any other failure.
int aesCbcDecrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, const KdfSecret& secret);
// Base64 -> bytes; nullopt for text that is not Base64.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);
// Replaces `text` (Base64 ciphertext) by the plain pass phrase; false leaves it unchanged.
bool decryptKeyPassphrase(std::string& text, const KdfSecret& secret = builtinKdfSecret());

}  // namespace Server
