/*
 * Carries out the bridge's HTTP GET, RSA, signature, random and hash calls on buffers of the
 * caller. On the private side, load_private_key fills a holder whose key private_decrypt then
 * uses. On the public side, nbcPublicEncrypt starts from a DER certificate and borrows a context
 * that may have been prepared by an earlier call. OpenSSL failures are turned into a log line and
 * a negative return code, with the text drawn from OpenSSL's error queue, which calls on the same
 * thread share.
 */
#include "project/xol/control/nativebridgecrypto/NbcFunctions.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>

#include "project/xol/control/nativebridgecrypto/CertUtil.h"
#include "project/xol/control/nativebridgecrypto/HttpCommand.h"
#include "project/xol/control/nativebridgecrypto/KeyContexts.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"
#include "project/xol/control/nativebridgecrypto/SignatureCheck.h"

namespace {

using Meridane::Util::ByteBuffer;

// The bytes as they lie, without a copy.
std::span<const unsigned char> view(const ByteBuffer& b) {
    // The span points into the buffer, so it holds only while the buffer lives and is not resized.
    return b.empty() ? std::span<const unsigned char>() : std::span<const unsigned char>(b.data(), static_cast<size_t>(b.size()));
}

// Remembers the old size as an offset and asks for begin() after the resize, which may move the
// storage.
void appendTo(ByteBuffer& out, const unsigned char* data, size_t n) {
    if (n == 0) return;
    int at = out.size();
    out.resize(at + static_cast<int>(n));
    std::memcpy(out.begin() + at, data, n);
}

// Hands OpenSSL the pass phrase given as the callback argument; without one the read fails instead of
// asking on the terminal.
int passPhraseCallback(char* buffer, int size, int, void* user) {
    const char* phrase = static_cast<const char*>(user);
    if (!phrase || size <= 0) return 0;
    size_t n = std::strlen(phrase);
    // A phrase that does not fit is refused, not cut, as a shortened one would be a different
    // phrase. No terminator is written: room for 1024 bytes takes a phrase of 1024.
    if (n > static_cast<size_t>(size)) return 0;
    std::memcpy(buffer, phrase, n);
    return static_cast<int>(n);
}

}  // namespace

int nbcHttpGet(const char* url, const char* body, std::vector<char>& response) {
    // Refused here because a std::string must not be built from null; a null body is sent as an
    // empty one.
    if (!url) return -1;
    HTTPCommand command;
    return command.httpGet(url, body ? body : "", {}, response) == 0 ? 0 : -1;
}

// The holder is reset only after a key was read, so on -1 it keeps the key it had.
int load_private_key(const char* pem, const char* passPhrase, PrivateKeyHolder& holder) {
    NBC_LOG(Nbc::kLogTrace, "Loading private key...\n");
    EVP_PKEY* key = nullptr;
    if (pem) {
        // The length -1 makes OpenSSL measure the text itself, so pem must end in a null
        // character. The BIO reads it in place.
        Nbc::BioHolder bio(BIO_new_mem_buf(pem, -1));
        if (bio) key = PEM_read_bio_PrivateKey(bio.get(), nullptr, passPhraseCallback, const_cast<char*>(passPhrase));
    }
    if (!key) {
        // The text is taken before the queue is emptied, so that the log can name the cause and
        // later calls do not meet this error.
        std::string error = Nbc::getLastOpenSslError();
        ERR_clear_error();
        NBC_LOG(Nbc::kLogError, "Error loading private key. Error: [%s]\n", error.c_str());
        return -1;
    }
    holder.reset(key);
    NBC_LOG(Nbc::kLogTrace, "Private key loaded.\n");
    return 0;
}

// Decrypts a row of RSA blocks, each as long as the key, and joins their plain texts. A null key
// fails before `out` is touched; empty input succeeds with an empty `out`, whatever the key type.
// The different negative codes tell which step failed.
int private_decrypt(const std::vector<unsigned char>& in, EVP_PKEY* key, std::vector<unsigned char>& out) {
    if (!key) {
        NBC_LOG(Nbc::kLogError, "Invalid [pkey] parameter, passed to [private_decrypt] function.\n");
        return -1;
    }
    out.clear();
    if (in.empty()) {
        NBC_LOG(Nbc::kLogWarning, "Empty [in] parameter, passed to [private_decrypt] function. Nothing to decrypt.\n");
        return 0;
    }
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        NBC_LOG(Nbc::kLogError,
                "Non-RSA key passed to [private_decrypt] function. Currently, only RSA keys are supported.\n");
        return -3;
    }
    Nbc::EvpPkeyCtxHolder ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx) {
        std::string error = Nbc::getLastOpenSslError();
        NBC_LOG(Nbc::kLogError, "Cannot create EVP_PKEY_CTX. Error: [%s]\n", error.c_str());
        return -4;
    }
    if (EVP_PKEY_decrypt_init(ctx.get()) <= 0) {
        std::string error = Nbc::getLastOpenSslError();
        NBC_LOG(Nbc::kLogError, "EVP_PKEY_decrypt_init failed. Error: [%s]\n", error.c_str());
        return -5;
    }
    // Must follow the init call, which selects the operation that the padding applies to.
    // nbcPublicEncrypt pads with PKCS #1 v1.5, so its output cannot be decrypted here.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0) {
        std::string error = Nbc::getLastOpenSslError();
        NBC_LOG(Nbc::kLogError, "EVP_PKEY_CTX_set_rsa_padding failed. Error: [%s]\n", error.c_str());
        return -6;
    }
    // A 2048-bit key gives 256: 600 input bytes reserve 768 and are read as pieces of 256, 256 and
    // 88.
    const size_t blockSize = static_cast<size_t>(EVP_PKEY_get_size(key));
    // Room for every block at once: a vector that grew would give pieces of the plain text back to the heap.
    out.reserve((in.size() + blockSize - 1) / blockSize * blockSize);
    std::vector<unsigned char> plain(blockSize);
    for (size_t at = 0; at < in.size(); at += blockSize) {
        size_t n = std::min(blockSize, in.size() - at);
        // Goes in as the room available and comes back as the length written, so it has to be set
        // anew for each block.
        size_t plainSize = plain.size();
        if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &plainSize, in.data() + at, n) <= 0) {
            std::string error = Nbc::getLastOpenSslError();
            ERR_clear_error();
            if (!error.empty())
                NBC_LOG(Nbc::kLogError, "EVP_PKEY_decrypt failed. Error: [%s]\n", error.c_str());
            else
                NBC_LOG(Nbc::kLogWarning, "EVP_PKEY_decrypt failed, most probably due to a wrong key.\n");
            OPENSSL_cleanse(plain.data(), plain.size());
            return -8;
        }
        // Padding makes each plain text shorter than its block, so the reserved room is never
        // exceeded.
        out.insert(out.end(), plain.begin(), plain.begin() + static_cast<long>(plainSize));
    }
    // The scratch block still holds plain text; the failure path wipes it as well.
    OPENSSL_cleanse(plain.data(), plain.size());
    return 0;
}

// Cuts the data into pieces that fit one RSA block and appends each cipher block to `out`, which
// is not cleared first. Empty data appends nothing and returns 0.
int nbcPublicEncrypt(const ByteBuffer& data, const ByteBuffer& certificate, ByteBuffer& out) {
    auto fail = [] {
        std::string error;
        Nbc::getOpenSslErrorText(error);
        NBC_LOG(Nbc::kLogError, "Error while trying to encrypt the signed hash. OpenSSL error message: [%s]\n",
                error.c_str());
        return -1;
    };
    Nbc::LentKeyContext ctx = Nbc::lendKeyContext(view(certificate), Nbc::KeyUse::encryptPkcs1);
    if (!ctx) return fail();
    // The mark is set after both steps succeeded. Without it the context is freed on return; with
    // it the context goes back for the next call, which then skips the setup.
    if (!ctx.prepared()) {
        if (EVP_PKEY_encrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
            return fail();
        ctx.setPrepared();
    }
    const int keyBytes = EVP_PKEY_get_size(EVP_PKEY_CTX_get0_pkey(ctx.get()));
    // PKCS #1 v1.5 padding takes at least 11 bytes. A 2048-bit key leaves 256 - 11 = 245, so 500
    // bytes of data go as 245, 245 and 10 and come out as 768.
    const int blockSize = keyBytes - 11;
    if (blockSize <= 0) return fail();
    for (int at = 0; at < data.size(); at += blockSize) {
        size_t n = static_cast<size_t>(std::min(blockSize, data.size() - at));
        size_t length = 0;
        // With a null output this call just reports the room needed; the second one encrypts.
        if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, data.data() + at, n) <= 0) return fail();
        NBC_LOG(Nbc::kLogTrace, "[%s] buff_size [%d], rsaSizeInBytes [%d].\n", "nbcPublicEncrypt",
                static_cast<int>(length), keyBytes);
        std::vector<unsigned char> block(length);
        if (EVP_PKEY_encrypt(ctx.get(), block.data(), &length, data.data() + at, n) <= 0) return fail();
        appendTo(out, block.data(), length);
    }
    return 0;
}

int nbcValidateSignature(const ByteBuffer& signature, const ByteBuffer& data, const ByteBuffer& certificate,
                         bool& valid) {
    return Nbc::validateSignature(view(signature), view(data), view(certificate), valid);
}

int nbcRandom(int count, ByteBuffer& out) {
    // Success below also requires an empty error queue, so an error left by an earlier call would
    // make good random bytes look like a failure.
    ERR_clear_error();
    // A negative count is sized as 0 and then fails the test below; a count of 0 succeeds with an
    // empty buffer.
    out.resize(count > 0 ? count : 0);
    bool ok = count >= 0 && (count == 0 || RAND_bytes(out.begin(), count) == 1) && ERR_peek_error() == 0;
    if (!ok) {
        std::string error;
        Nbc::getOpenSslErrorText(error);
        NBC_LOG(Nbc::kLogError, "Error cannot generate random. OpenSSL error message: [%s]\n", error.c_str());
        // Emptied so that a caller cannot take unfilled bytes for random ones.
        out.resize(0);
        return -1;
    }
    return 0;
}

// `digest` is assigned after the hash succeeded, so on -1 it keeps its former content.
int nbcHash(const ByteBuffer& data, ByteBuffer& digest) {
    Nbc::Bytes out;
    if (!Nbc::hash(Nbc::getSha256DigestId(), view(data), out)) {
        std::string error;
        Nbc::getOpenSslErrorText(error);
        NBC_LOG(Nbc::kLogError, "Error while hashing data. OpenSSL error message: [%s]\n", error.c_str());
        return -1;
    }
    digest = ByteBuffer(out.data(), static_cast<int>(out.size()));
    return 0;
}
