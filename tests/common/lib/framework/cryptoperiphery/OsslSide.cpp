/*
 * Gives the tests OpenSSL results to compare with, plus conversions between hex text, byte vectors
 * and ByteBuffer. cipher() fetches its algorithm from the library context that osslCtx() builds on
 * first use and then keeps for the life of the process.
 */
#include "tests/common/lib/framework/cryptoperiphery/OsslSide.h"

#include <openssl/provider.h>

#include <memory>

namespace peritest {

OSSL_LIB_CTX* osslCtx() {
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        // A provider loaded by hand replaces the automatic default one, so both are loaded here.
        OSSL_PROVIDER_load(c, "default");
        OSSL_PROVIDER_load(c, "legacy");
        return c;
    }();
    return ctx;
}

Bytes hex(const std::string& text) {
    Bytes out;
    // Two digits make one byte; a digit left over at the end is dropped, and stoi throws on a pair
    // that does not begin with a hex digit.
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

ByteBuffer buf(const Bytes& bytes) { return ByteBuffer(bytes.data(), static_cast<int>(bytes.size())); }
ByteBuffer buf(const std::string& text) { return ByteBuffer(text.data(), static_cast<int>(text.size())); }
Bytes bytesOf(const ByteBuffer& b) { return Bytes(b.begin(), b.end()); }

Bytes cipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt, bool pad, bool* ok) {
    // Cleared first, so that the early returns below all report failure.
    if (ok) *ok = false;
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> c(EVP_CIPHER_fetch(osslCtx(), name, nullptr), EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!c || !ctx) return {};
    Bytes data = in;
    // 11 bytes get five bytes of value 5; 16 bytes get a whole block of eight 8s.
    if (encrypt && pad) data.insert(data.end(), 8 - data.size() % 8, static_cast<unsigned char>(8 - data.size() % 8));
    if (EVP_CipherInit_ex2(ctx.get(), c.get(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1) return {};
    // The length can be set only once the cipher is chosen and must precede the key, hence the two
    // init calls.
    EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size()));
    if (EVP_CipherInit_ex2(ctx.get(), nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0, nullptr) != 1)
        return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1) return {};
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1) return {};
    out.resize(static_cast<size_t>(n + m));
    if (!encrypt && pad) {
        // The last byte is the number of bytes to drop: 1 to 8, and no more than there are.
        if (out.empty() || out.back() == 0 || out.back() > 8 || out.back() > out.size()) return {};
        out.resize(out.size() - out.back());
    }
    if (ok) *ok = true;
    return out;
}

}  // namespace peritest
