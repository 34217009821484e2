/*
 * Reads certificates from DER, Base64 or PEM and supplies the digest, error text, hex and file
 * helpers used around them. The parsing functions reduce their input to DER and end in derToCert,
 * which hands out certificates shared through a mutex-guarded, process-wide map. Each caller gets
 * a reference of its own to release, on an object that others may be using. Digest ids pass
 * through a table to OpenSSL's numbers, and SHA-256 is served from an object fetched once.
 */
#include "project/xol/control/nativebridgecrypto/CertUtil.h"

#include <openssl/err.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <new>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "common/lib/util/Base64.h"
#include "project/xol/control/nativebridgecrypto/DigestTables.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"

namespace Nbc {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Failure and absence look the same to callers: an exception from the decoder becomes an empty
// result.
Bytes decodeBase64(std::string_view text) {
    Bytes out;
    if (text.empty()) return out;
    try {
        // Straight from the bytes: Base64 is ASCII, and the decoder stops at the first byte outside its alphabet.
        Meridane::Util::ByteBuffer bytes = Meridane::Util::base64_decode_ansi(text);
        if (bytes.size() > 0) out.assign(bytes.data(), bytes.data() + bytes.size());
    } catch (...) {
        out.clear();
    }
    return out;
}

// A ceremony parses the same few certificates hundreds of times (each validation, each chain), and
// decoding the public key is the costly part: a parsed certificate is shared by its DER bytes, one
// reference per caller. Nothing here changes a parsed certificate. Bounded: emptied when full.
constexpr size_t kParsedCertificatesKept = 128;

struct ParsedCertificates {
    std::mutex mutex;
    std::map<Bytes, X509Holder> byDer;
};

ParsedCertificates& parsedCertificates() {
    // Never destroyed: certificates may still be parsed while the process exits.
    static auto* parsed = new ParsedCertificates;
    return *parsed;
}

// Returns a certificate with one reference for the caller, or null. The map holds a separate
// reference, so emptying it leaves certificates in use alive.
X509* derToCert(const Bytes& der) {
    if (der.empty()) return nullptr;
    ParsedCertificates& parsed = parsedCertificates();
    {
        std::lock_guard lock(parsed.mutex);
        auto it = parsed.byDer.find(der);
        if (it != parsed.byDer.end()) {
            // Taken under the lock: otherwise another thread could clear the map and drop the last
            // reference between the lookup and this line.
            X509_up_ref(it->second.get());
            return it->second.get();
        }
    }
    // Decoding runs outside the lock, so a slow parse does not hold up other threads. Two threads
    // may decode the same bytes; emplace then keeps the first certificate, and the second caller
    // still gets its own valid one.
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // A failed attempt is routine here, because parseCertificate tries several forms. This clears
    // the thread's whole error queue, earlier errors included.
    ERR_clear_error();
    if (!cert) return nullptr;
    std::lock_guard lock(parsed.mutex);
    if (parsed.byDer.size() >= kParsedCertificatesKept) parsed.byDer.clear();
    X509_up_ref(cert);
    parsed.byDer.emplace(der, X509Holder(cert));
    return cert;
}

}  // namespace

X509Holder sharedDerCertificate(const Bytes& der) { return X509Holder(derToCert(der)); }

int parseCertificate(const Bytes& input, X509** out) {
    if (input.empty() || !out) return 7;
    *out = nullptr;
    std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    Bytes der;
    // The first byte picks the form. DER starts with 0x30, whose upper six bits are 12, and 12 in
    // Base64 is 'M': that is why the Base64 text of a certificate starts with that letter.
    if (input[0] == 0x30) {
        der = input;
    } else if (input[0] == 'M') {
        der = decodeBase64(text);
    } else {
        static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
        static constexpr std::string_view end = "-----END CERTIFICATE-----";
        size_t b = text.find(begin);
        if (b != std::string_view::npos) {
            std::string_view body = text.substr(b + begin.size());
            size_t e = body.find(end);
            // When the end marker is absent `e` is npos, and the rest of the text is decoded.
            der = decodeBase64(body.substr(0, e));
        } else {
            der = decodeBase64(text);
        }
        if (der.empty()) der = input;
    }
    X509* cert = derToCert(der);
    // 0x30 is also the ASCII digit '0', so input that fails as DER gets one more try as Base64
    // text.
    if (!cert && input[0] == 0x30) cert = derToCert(decodeBase64(text));
    *out = cert;
    return cert ? 0 : 20;
}

// Null text gives -1, while an empty text reaches parseCertificate and gives 7.
X509Holder parseCertificateText(const char* text, int& code) {
    if (!text) {
        code = -1;
        NBC_LOG(kLogError, "Invalid argument.\n");
        return X509Holder();
    }
    X509* cert = nullptr;
    size_t n = std::strlen(text);
    code = parseCertificate(Bytes(text, text + n), &cert);
    return X509Holder(code == 0 ? cert : nullptr);
}

X509StackHolder buildCertificateStack(const char* const* texts, int* code) {
    if (!texts || !code) {
        if (code) *code = -1;
        NBC_LOG(kLogError, "Invalid argument.\n");
        return X509StackHolder();
    }
    X509StackHolder stack(sk_X509_new_null());
    if (!stack) {
        *code = -1;
        return X509StackHolder();
    }
    // Stops at the first text that fails, with its code already in `*code`; the stack built so far
    // is not returned.
    for (const char* const* t = texts; *t; ++t) {
        X509Holder cert = parseCertificateText(*t, *code);
        if (*code != 0) return X509StackHolder();
        // The stack takes the parsed certificate's reference.
        X509* copy = cert.release();
        // A failed push does not take the reference, so it has to be released here.
        if (!sk_X509_push(stack.get(), copy)) {
            X509_free(copy);
            *code = -1;
            return X509StackHolder();
        }
    }
    return stack;
}

namespace {

// The table is keyed by id, so the name is found by a linear search; getSha256DigestId keeps the
// answer. Throws the unsigned value -1 when the table has no such name.
int findSha256DigestId() {
    for (const auto& [id, name] : digestNameTable())
        if (!name.empty() && name == "SHA256") return id;
    throw static_cast<unsigned>(-1);
}

// SHA-256 digests every token: fetched once rather than implicitly at each digest. Any provider the
// process is configured with gives the same digest, and the configuration is set before the first one.
const EVP_MD* sha256() {
    // Never freed: digests may still be made while the process exits.
    static EVP_MD* const md = [] {
        // A failed fetch leaves no errors behind: the digest then goes the usual way and reports its own.
        ERR_set_mark();
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        ERR_pop_to_mark();
        return fetched;
    }();
    return md;
}

// The lookup by name serves the other digests, and SHA-256 as well if its fetch failed.
const EVP_MD* digestOfNid(int nid) {
    if (nid == NID_sha256)
        if (const EVP_MD* md = sha256()) return md;
    return EVP_get_digestbyname(OBJ_nid2sn(nid));
}

}  // namespace

int getSha256DigestId() {
    static const int id = findSha256DigestId();
    return id;
}

bool hash(int id, std::span<const unsigned char> in, Bytes& out) {
    NBC_LOG(kLogTrace, "hash -->\n");
    // The id is checked before the input, so an unknown id throws even when there is nothing to
    // digest. `out` is written only on success.
    auto it = digestNidTable().find(id);
    if (it == digestNidTable().end()) throw static_cast<unsigned>(-1);
    if (in.empty()) return false;
    const EVP_MD* md = digestOfNid(it->second);
    EvpMdCtxHolder ctx(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), in.data(), in.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return false;
    out.assign(digest, digest + length);
    NBC_LOG(kLogTrace, "hash <--\n");
    return true;
}

std::string getLastOpenSslError() {
    // Takes the oldest error off the queue, so repeated calls walk through it. Long texts are cut
    // to the buffer.
    unsigned long e = ERR_get_error();
    if (e == 0) return std::string();
    char buffer[120];
    ERR_error_string_n(e, buffer, sizeof buffer);
    return buffer;
}

void getOpenSslErrorText(std::string& out) {
    out.clear();
    std::string first = getLastOpenSslError();
    if (first.empty()) return;
    out = "OpenSSL error:\n\t" + first;
    for (std::string next = getLastOpenSslError(); !next.empty(); next = getLastOpenSslError()) out += "\n\t" + next;
}

// Two digits for each byte, high half first: 0xAF gives "af".
std::string toLowerHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// An empty prefix matches any text, and a null on either side matches nothing. Bytes go through
// unsigned char because tolower is undefined for negative values other than EOF.
bool startsWithNoCase(const char* text, const char* prefix) {
    if (!text || !prefix) return false;
    size_t n = std::strlen(prefix);
    if (std::strlen(text) < n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(prefix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

// `size` becomes non-zero only after a complete read. An empty file gives a non-null buffer with
// size 0, which tells it apart from a failure.
std::unique_ptr<unsigned char[]> readFileBytes(const char* path, size_t& size) {
    size = 0;
    if (!path) return nullptr;
    struct stat st {};
    // Only regular files pass: for directories or pipes st_size does not give the number of bytes
    // to read.
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    size_t expected = static_cast<size_t>(st.st_size);
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[expected ? expected : 1]);
    if (!data) return nullptr;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return nullptr;
    // A file that shrank after stat fails here; bytes appended since then are not read.
    if (std::fread(data.get(), 1, expected, file.get()) != expected) return nullptr;
    size = expected;
    return data;
}

void base64TextToBytes(const char* text, Bytes& out) {
    out = decodeBase64(text ? std::string_view(text) : std::string_view());
}

}  // namespace Nbc
