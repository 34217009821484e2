/*
 * Recovers a pass phrase in three steps: Base64 text to ciphertext, password and salt to a key and
 * IV, then AES-128-CBC decryption. decryptKeyPassphrase drives the chain and touches its argument
 * only after every step has succeeded. OpenSSL objects sit in owning pointers, so each early
 * return frees them.
 */
#include "server/core/TlsPassphrase.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"
#include "material/BuiltinMaterial.h"

namespace Server {
namespace {
using CipherPtr = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using MdPtr = std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)>;
using EncodeCtxPtr = std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)>;

// Fetched when used, never before the FIPS set-up has run.
CipherPtr aes128Cbc() { return CipherPtr(EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr), EVP_CIPHER_free); }
}  // namespace

KdfSecret builtinKdfSecret() {
    return {Meridane::Material::kdfPassword(), Meridane::Material::kdfSalt(), Meridane::Material::kdfIvText()};
}

std::optional<KeyIv> deriveKeyAndIv(const KdfSecret& secret) {
    // EVP_BytesToKey reads 8 salt bytes without being told a length, and 12 password bytes are
    // requested below, so shorter views would be read past their end.
    if (secret.password.size() < 12 || secret.salt.size() < 8) return std::nullopt;
    CipherPtr cipher = aes128Cbc();
    MdPtr sha1(EVP_MD_fetch(nullptr, "SHA-1", nullptr), EVP_MD_free);
    if (!cipher || !sha1) return std::nullopt;
    KeyIv out;
    // At most 16 bytes are copied, so a long text cannot overrun iv.
    std::copy_n(secret.ivText.data(), std::min<size_t>(secret.ivText.size(), sizeof out.iv), out.iv);
    // AES-128 needs 16 key and 16 IV bytes, while one SHA-1 digest gives 20. The first digest
    // fills the key and 4 IV bytes, the second the other 12. Each digest is hashed 1024 times; the
    // rest of key stays zero.
    if (!EVP_BytesToKey(cipher.get(), sha1.get(), reinterpret_cast<const unsigned char*>(secret.salt.data()),
                        reinterpret_cast<const unsigned char*>(secret.password.data()), 12, 1024, out.key, out.iv))
        return std::nullopt;
    return out;
}

int aesCbcDecrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, const KdfSecret& secret) {
    if (input.empty()) return 7;
    auto keyIv = deriveKeyAndIv(secret);
    CipherPtr cipher = aes128Cbc();
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!keyIv || !cipher || !ctx) return 14;
    if (!EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, keyIv->key, keyIv->iv, 0)) return 14;
    // Decryption may write up to one block more than its input, hence the 16 spare bytes. For a
    // 20-byte phrase in 32 bytes of ciphertext, the update yields 16 bytes, holding back the last
    // block, and the final call yields the other 4.
    std::vector<uint8_t> plain(input.size() + static_cast<size_t>(EVP_CIPHER_get_block_size(cipher.get())));
    int n = 0, tail = 0;
    if (!EVP_CipherUpdate(ctx.get(), plain.data(), &n, input.data(), static_cast<int>(input.size()))) return 14;
    // The padding is checked here, so a ciphertext that is not whole blocks fails at this step, as
    // a wrong key usually does.
    if (!EVP_CipherFinal_ex(ctx.get(), plain.data() + n, &tail)) return 14;
    plain.resize(static_cast<size_t>(n + tail));
    output = std::move(plain);
    return 0;
}

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
    EncodeCtxPtr ctx(EVP_ENCODE_CTX_new(), EVP_ENCODE_CTX_free);
    if (!ctx) return std::nullopt;
    // Four characters give at most three bytes: 24 characters need up to 18, and 22 are reserved.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 4);
    int n = 0, tail = 0;
    EVP_DecodeInit(ctx.get());
    // 0 is a normal result, meaning that the data has ended, for instance at padding; only a
    // negative one is an error.
    if (EVP_DecodeUpdate(ctx.get(), out.data(), &n, reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size())) < 0)
        return std::nullopt;
    // Fails when the last group of four characters is incomplete. Empty text passes as an empty
    // vector, which aesCbcDecrypt then rejects with 7.
    if (EVP_DecodeFinal(ctx.get(), out.data() + n, &tail) < 0) return std::nullopt;
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

bool decryptKeyPassphrase(std::string& text, const KdfSecret& secret) {
    auto bytes = decodeBase64(text);
    std::vector<uint8_t> plain;
    if (!bytes || aesCbcDecrypt(*bytes, plain, secret) != 0) {
        appLog(kLogError, "Could not decrypt vurar security password\n");
        return false;
    }
    // Straight into the text's own buffer (an assignment from iterators builds a temporary copy first).
    text.assign(reinterpret_cast<const char*>(plain.data()), plain.size());
    // Freed memory keeps its contents, so the phrase is erased first; unlike a plain memset, this
    // call is not optimised away.
    OPENSSL_cleanse(plain.data(), plain.size());
    return true;
}

}  // namespace Server
