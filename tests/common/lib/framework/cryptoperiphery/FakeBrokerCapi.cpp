// The fake broker's "capi" mode: the requests carried out on the platform's CryptoAPI, over the
// same platform root as the test, so a broker module can be compared with a local one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base/LastError.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/CertVerify.h"
#include "platform/crypt/Decode.h"
#include "platform/crypt/NameText.h"
#include "platform/crypt/Prov.h"
#include "platform/crypt/Store.h"
#include "platform/registry/Registry.h"
#include "tests/common/lib/framework/cryptoperiphery/FakeBrokerWire.h"

namespace fakebroker {

namespace pc = platform::crypt;

namespace {
// Carries what one request leaves for later ones: request 9 makes the hash that 10, 11, 13, 17 and
// 33 use, and 14, 20 or 29 sets the certificate that 4, 5, 15, 21, 22, 27 and 28 read. So the
// requests must arrive in a workable order.
struct State {
    std::map<uint32_t, pc::HCRYPTPROV> providers;
    // Ids go out in place of handles, which need not fit a 32-bit word. The first provider gets
    // 100, the next 101; 0 is kept for a failed acquire.
    uint32_t nextProvider = 100;
    pc::HCRYPTHASH hash = nullptr;
    pc::HCRYPTKEY publicKey = nullptr;
    pc::HCRYPTPROV currentProvider = nullptr;   // the last one acquired
    pc::HCRYPTKEY key = nullptr;                // the last one imported or derived
    pc::HCERTSTORE store = nullptr;
    pc::PCCERT_CONTEXT current = nullptr;
    // Owned by the enumeration call, which frees it when it moves on, so it must not be freed or
    // handed to setCurrent without a duplicate.
    pc::PCCERT_CONTEXT enumerated = nullptr;   // the enumeration's position
    uint32_t nextValidation = 500;
};

State& state() {
    static State s;
    return s;
}

// An unknown or released id gives null rather than an error of its own; the callers test for it
// before they use the handle.
pc::HCRYPTPROV provider(uint32_t id) {
    auto it = state().providers.find(id);
    return it == state().providers.end() ? nullptr : it->second;
}

// Takes over the caller's reference to c and frees the old one first, so c must hold a reference
// of its own. Null just clears the slot.
void setCurrent(pc::PCCERT_CONTEXT c) {
    if (state().current) pc::CertFreeCertificateContext(state().current);
    state().current = c;
}

// Both directions convert unit by unit with no code page, so only ASCII text is sure to come
// through unchanged.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The order of the puts is the wire layout. Times go high word first, and the extension count is
// the full number although only the first extension follows: with three extensions the reader sees
// 3 and then one OID, critical flag and value. With none, the record ends at the count.
void putCertificate(Cursor& out, pc::PCCERT_CONTEXT c) {
    const pc::CERT_INFO& i = *c->info;
    out.put(c->encodingType);
    out.putBlob(c->encoded, c->encodedSize);
    out.put(i.version);
    out.putBlob(i.serialNumber.data(), i.serialNumber.size());
    out.putBlob(i.signatureAlgorithm.oid);
    out.putBlob(i.signatureAlgorithm.parameters.data(), i.signatureAlgorithm.parameters.size());
    out.putBlob(i.issuer.data(), i.issuer.size());
    out.put(i.notBefore.dwHighDateTime);
    out.put(i.notBefore.dwLowDateTime);
    out.put(i.notAfter.dwHighDateTime);
    out.put(i.notAfter.dwLowDateTime);
    out.putBlob(i.subject.data(), i.subject.size());
    const pc::CERT_PUBLIC_KEY_INFO& k = i.subjectPublicKeyInfo;
    out.putBlob(k.algorithm.oid);
    out.putBlob(k.algorithm.parameters.data(), k.algorithm.parameters.size());
    out.putBlob(k.publicKey.data.data(), k.publicKey.data.size());
    out.put(static_cast<uint32_t>(i.extensions.size()));
    if (!i.extensions.empty()) {
        out.putBlob(i.extensions[0].oid);
        out.put(i.extensions[0].critical ? 1 : 0);
        out.putBlob(i.extensions[0].value.data(), i.extensions[0].value.size());
    }
}

// An extension request's value (encoding, OID, value, flags).
std::string extensionValue(Cursor& in) {
    // Blobs carry their own lengths, so the value can be reached only by reading what stands
    // before it. The trailing word is consumed too, leaving the cursor at the end of the record.
    in.u32();
    in.blob();
    std::string v = in.blob();
    in.u32();
    return v;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
platform::DWORD size(const std::string& s) { return static_cast<platform::DWORD>(s.size()); }

// Whether the certificate's signature verifies with the RSA key of a PUBLICKEYBLOB (plain OpenSSL).
bool signedByBlobKey(const std::string& blob, const std::string& der) {
    // The layout is an 8-byte header, the magic at 8, the bit count at 12, the exponent at 16 and
    // the modulus from 20. The size test must come first, as compare throws when its start lies
    // beyond the string.
    if (blob.size() < 20 || blob.compare(8, 4, "RSA1") != 0) return false;
    uint32_t bits = 0, exponent = 0;
    std::memcpy(&bits, blob.data() + 12, 4);
    std::memcpy(&exponent, blob.data() + 16, 4);
    // A 2048-bit key needs 256 modulus bytes, so a blob of fewer than 276 bytes is refused here
    // before the modulus is read.
    if (blob.size() - 20 < bits / 8) return false;
    // The blob stores the modulus least significant byte first, hence the little-endian reader.
    BIGNUM* n = BN_lebin2bn(bytes(blob) + 20, static_cast<int>(bits / 8), nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, exponent);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    // The builder only refers to n and e until the parameters are made, so neither may be freed
    // before OSSL_PARAM_BLD_to_param.
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    // If a step fails, key stays null and the verdict below becomes false.
    if (ctx && EVP_PKEY_fromdata_init(ctx) > 0) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    // d2i_X509 advances the pointer it is given, so it gets a separate variable.
    const unsigned char* p = bytes(der);
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // X509_verify returns 0 for a mismatch and a negative value for an error, so only exactly 1
    // counts as verified.
    const bool ok = key && cert && X509_verify(cert, key) == 1;
    // The OpenSSL free functions accept null, so one cleanup path serves success and failure
    // alike.
    X509_free(cert);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(e);
    BN_free(n);
    return ok;
}

// Destroys the previous key, so a caller that still needs it, such as an import under that key,
// must finish with it first.
void setKey(pc::HCRYPTKEY k) {
    if (state().key) pc::CryptDestroyKey(state().key);
    state().key = k;
}

// The test steers one signing failure: FAKE_BROKER_SIGN_FAULT names a file holding the error code,
// used once and then emptied.
uint32_t takeSignFault() {
    const char* path = std::getenv("FAKE_BROKER_SIGN_FAULT");
    if (!path) return 0;
    std::FILE* f = std::fopen(path, "r+");
    if (!f) return 0;
    unsigned long code = 0;
    // An empty file yields no number, which is how a fault already used reads as 0, meaning no
    // fault. The text is hexadecimal, with or without 0x.
    if (std::fscanf(f, "%lx", &code) != 1) code = 0;
    std::fclose(f);
    // Opening for writing truncates the file, so the next signing goes through to the real call.
    if (code) std::fclose(std::fopen(path, "w"));
    return static_cast<uint32_t>(code);
}

// Reads the thread's last error at the moment of the call, so it has to run before any other
// platform call can overwrite that value.
Reply done(bool ok) { return Reply{ok ? 1u : 0u, ok ? 0u : platform::GetLastError()}; }
}  // namespace

// Decodes the fields after the code, runs the matching call and returns result and error, while
// the payload goes to `out`. main gives `out` a separate buffer, so writing a payload cannot
// overwrite request fields still unread. Fields must be read in wire order, and some failures
// still write a payload, such as a zero id or an empty blob.
Reply capiRequest(uint32_t code, Cursor& in, Cursor& out) {
    State& s = state();
    switch (code) {
    case 1: {   // CryptInitProv
        // Declarators in one declaration are initialized left to right, so container is read
        // before name. The same rule keeps the field order in the other multi-variable reads
        // below.
        const std::string container = in.blob(), name = in.blob();
        const uint32_t type = in.u32(), flags = in.u32(), create = in.u32();
        in.u32();
        (void)type;
        // Named variables keep the wide text alive for the c_str() pointers used in both acquire
        // calls.
        const std::u16string c = wide(container), n = wide(name);
        pc::HCRYPTPROV h = nullptr;
        // Empty names are passed as null, which asks for the default container or provider. Flag
        // bits outside the mask are dropped: 0xF0000001 becomes 0xF0000000.
        bool ok = pc::CryptAcquireContextW(&h, container.empty() ? nullptr : c.c_str(), name.empty() ? nullptr : n.c_str(),
                                           pc::PROV_RSA_AES, flags & 0xF0000078u);
        // A second attempt creates the key set, but only if the request allows it. A verify-only
        // context has no stored key set to create, so it is left out.
        if (!ok && create && !(flags & pc::CRYPT_VERIFYCONTEXT))
            ok = pc::CryptAcquireContextW(&h, container.empty() ? nullptr : c.c_str(),
                                          name.empty() ? nullptr : n.c_str(), pc::PROV_RSA_AES,
                                          (flags & 0xF0000078u) | pc::CRYPT_NEWKEYSET);
        const Reply r = done(ok);
        uint32_t id = 0;
        // The first success stores the handle under 100 and leaves the counter at 101. On failure
        // nothing is stored and id stays 0, which is still sent.
        if (ok) s.providers[id = s.nextProvider++] = s.currentProvider = h;
        out.put(id);
        return r;
    }
    case 35: {   // CryptReleaseProv
        pc::HCRYPTPROV h = provider(in.u32());
        if (!h) return Reply{0, 6};
        // Request 3 imports through currentProvider, so it must not keep a handle that is about to
        // be released.
        if (s.currentProvider == h) s.currentProvider = nullptr;
        for (auto it = s.providers.begin(); it != s.providers.end(); ++it)
            if (it->second == h) {
                // The id is dropped before the release, so no later request can look up a dead
                // handle. The loop has to end here because erase invalidates the iterator.
                s.providers.erase(it);
                break;
            }
        return done(pc::CryptReleaseContext(h, 0));
    }
    case 2: {   // IsAlgSupported
        pc::HCRYPTPROV h = provider(in.u32());
        const uint32_t alg = in.u32();
        pc::HCRYPTHASH probe = nullptr;
        // Support is tested by creating a hash of that algorithm; the probe is destroyed at once
        // and the hash in progress is not touched.
        if (!h || !pc::CryptCreateHash(h, alg, nullptr, 0, &probe)) return Reply{0, 0x80090008};
        pc::CryptDestroyHash(probe);
        return Reply{};
    }
    case 4: {   // CryptImportPublicKeyInfo
        pc::HCRYPTPROV h = provider(in.u32());
        in.u32();
        // The old key goes before the checks, so after a failed import request 17 finds no key
        // rather than verifying with a stale one.
        if (s.publicKey) pc::CryptDestroyKey(s.publicKey);
        s.publicKey = nullptr;
        if (!h || !s.current) return Reply{0, 6};
        return done(pc::CryptImportPublicKeyInfo(h, pc::kDefaultEncoding, &s.current->info->subjectPublicKeyInfo,
                                                 &s.publicKey));
    }
    case 9: {   // CryptInitHash
        pc::HCRYPTPROV h = provider(in.u32());
        const uint32_t alg = in.u32();
        // Each init discards the previous hash, even when the new one then fails, so data cannot
        // be added to an earlier digest by mistake.
        if (s.hash) pc::CryptDestroyHash(s.hash);
        s.hash = nullptr;
        if (!h) return Reply{0, 6};
        return done(pc::CryptCreateHash(h, alg, nullptr, 0, &s.hash));
    }
    case 10: {   // CryptHashData
        // Read in its own statement because the evaluation order of call arguments is unspecified;
        // only one cursor read may remain inside the call. Requests 12, 7 and 17 do the same.
        const std::string data = in.blob();
        return done(pc::CryptHashData(s.hash, reinterpret_cast<const uint8_t*>(data.data()),
                                      static_cast<platform::DWORD>(data.size()), in.u32()));
    }
    case 11: {   // CryptGetHashParam
        const uint32_t param = in.u32(), size = in.u32(), flags = in.u32();
        std::vector<uint8_t> v(size);
        platform::DWORD n = size;
        const bool ok = pc::CryptGetHashParam(s.hash, param, v.data(), &n, flags);
        // n now holds the real length: with room for 64 bytes, a 32-byte digest goes out as the
        // word 32 and 32 bytes. A failure sends a zero length.
        out.putBlob(v.data(), ok ? n : 0);
        return done(ok);
    }
    case 12: {   // CryptSetHashParam
        const uint32_t param = in.u32();
        const std::string v = in.blob();
        return done(pc::CryptSetHashParam(s.hash, param, reinterpret_cast<const uint8_t*>(v.data()),
                                          static_cast<platform::DWORD>(v.size()), in.u32()));
    }
    case 13: {   // CryptSignHash
        const uint32_t spec = in.u32(), flags = in.u32(), size = in.u32();
        // An injected fault skips the real signing, and the error passes through SetLastError so
        // that done reports it like a genuine one. The empty blob keeps the payload in the shape
        // of an ordinary failure.
        if (const uint32_t fault = takeSignFault()) {
            platform::SetLastError(fault);
            const Reply r = done(false);
            out.putBlob(nullptr, 0);
            return r;
        }
        std::vector<uint8_t> sig(size);
        platform::DWORD n = size;
        const bool ok = pc::CryptSignHashW(s.hash, spec, nullptr, flags, sig.data(), &n);
        const Reply r = done(ok);
        out.putBlob(sig.data(), ok ? n : 0);
        return r;
    }
    case 14: {   // CertCreateCertificateContext
        const uint32_t encoding = in.u32();
        const std::string der = in.blob();
        pc::PCCERT_CONTEXT c = pc::CertCreateCertificateContext(
            encoding, reinterpret_cast<const uint8_t*>(der.data()), static_cast<platform::DWORD>(der.size()));
        // A certificate that does not parse leaves the current one in place.
        if (!c) return done(false);
        setCurrent(c);
        putCertificate(out, c);
        return Reply{};
    }
    case 16: {   // CertOpenSysStore
        const std::string name = in.blob();
        if (s.store) pc::CertCloseStore(s.store, 0);
        // A position in the old store means nothing in the new one; null makes the next request 20
        // start at the first certificate.
        s.enumerated = nullptr;
        s.store = pc::CertOpenSystemStoreA(nullptr, name.c_str());
        return done(s.store != nullptr);
    }
    case 17: {   // CryptVerifySignature
        const std::string sig = in.blob();
        // Checks the hash built by requests 9 and 10 against the key from request 4, so all of
        // these must have come before.
        return done(pc::CryptVerifySignatureW(s.hash, reinterpret_cast<const uint8_t*>(sig.data()),
                                              static_cast<platform::DWORD>(sig.size()), s.publicKey, nullptr, in.u32()));
    }
    case 20: {   // CertEnumCertificates
        // The call frees the context passed in as the previous position and returns the next one,
        // or null at the end. That null is stored, so a further request starts the listing again.
        s.enumerated = pc::CertEnumCertificatesInStore(s.store, s.enumerated);
        // FAKE_BROKER_ENDLESS: a store whose listing never ends.
        if (!s.enumerated && std::getenv("FAKE_BROKER_ENDLESS")) s.enumerated = pc::CertEnumCertificatesInStore(s.store, nullptr);
        if (!s.enumerated) return Reply{0, 0x80092004};
        // The current certificate needs its own reference, since the next enumeration step frees
        // the one in `enumerated`.
        setCurrent(pc::CertDuplicateCertificateContext(s.enumerated));
        putCertificate(out, s.current);
        return Reply{};
    }
    case 27: {   // GetCertCtxInfo
        in.u32();
        auto info = s.current ? pc::getKeyProvInfo(s.current) : std::nullopt;
        if (!info) return Reply{0, 0x80092004};
        out.put(info->flags);
        out.put(info->keySpec);
        out.put(info->providerType);
        out.putBlob(narrow(info->containerName));
        out.putBlob(narrow(info->providerName));
        return Reply{};
    }
    case 29: {   // CertFindCertificate (the store's copy of the current certificate)
        const uint32_t encoding = in.u32(), flags = in.u32(), type = in.u32();
        // The current certificate is the search key, so it must stay alive until the search
        // returns; only then does setCurrent replace it with the context found.
        pc::PCCERT_CONTEXT found =
            s.store && s.current ? pc::CertFindCertificateInStore(s.store, encoding, flags, type, s.current, nullptr) : nullptr;
        if (!found) return Reply{0, 0x80092004};
        setCurrent(found);
        putCertificate(out, found);
        return Reply{};
    }
    case 31: setCurrent(nullptr); return Reply{};
    case 37: {   // GetRegValue from the emulated registry
        const uint32_t root = in.u32();
        const std::string sub = in.blob(), name = in.blob();
        const uint32_t room = in.u32();
        platform::HKEY key = nullptr;
        // Only 0x80000001 selects the current user's hive; any other root word reads from the
        // local machine.
        long status = platform::RegOpenKeyExA(root == 0x80000001u ? platform::HKEY_CURRENT_USER : platform::HKEY_LOCAL_MACHINE,
                                              sub.c_str(), 0, platform::KEY_READ, &key);
        if (status != 0) return Reply{0, static_cast<uint32_t>(status)};
        std::vector<uint8_t> v(room);
        platform::DWORD type = 0, n = room;
        status = platform::RegQueryValueExA(key, name.c_str(), nullptr, &type, v.data(), &n);
        // Closed before the status is examined, so every return below leaves no key open.
        platform::RegCloseKey(key);
        // The value did not fit in the room given. Only the needed size is sent, for example 20
        // for a 20-byte value with room for 4, so the caller can ask again.
        if (status == 234) {
            out.put(n);
            return Reply{0, 234};
        }
        if (status != 0) return Reply{0, static_cast<uint32_t>(status)};
        out.put(n);
        out.put(type);
        // Copied raw instead of with putBlob, because the length already went out ahead of the
        // type.
        std::memcpy(out.p, v.data(), n);
        out.p += n;
        return Reply{};
    }
    case 32: {   // ValidateCertSignature
        in.blob();
        in.u32();
        const std::string blob = in.blob();
        in.u32();
        in.u32();
        const std::string der = in.blob();
        // Works only from the key blob and certificate in the request; the current certificate and
        // public key play no part.
        return signedByBlobKey(blob, der) ? Reply{} : Reply{0, 0x80090006};
    }
    case 3: {   // CryptImportKey: word 1 imports under the previous import's key
        const std::string blob = in.blob();
        const uint32_t word = in.u32(), flags = in.u32();
        pc::HCRYPTKEY k = nullptr;
        // The request names no provider, so the last one acquired is used. With word 0 a key is
        // imported on its own; a following import with word 1 can then be unwrapped by it.
        const bool ok = pc::CryptImportKey(s.currentProvider, bytes(blob), size(blob), word ? s.key : nullptr, flags, &k);
        // Replaced only after success: the old key may have been the unwrapping key, and a failed
        // import keeps it usable.
        if (ok) setKey(k);
        return done(ok);
    }
    case 33: {   // CryptDeriveKey from the current hash
        pc::HCRYPTPROV h = provider(in.u32());
        const uint32_t alg = in.u32(), flags = in.u32();
        pc::HCRYPTKEY k = nullptr;
        // The derived key takes the same slot as an imported one, so requests 6, 7 and 8 work on
        // whichever came last.
        const bool ok = h && pc::CryptDeriveKey(h, alg, s.hash, flags, &k);
        if (ok) setKey(k);
        return done(ok);
    }
    case 6: {   // CryptGetKeyParam
        const uint32_t param = in.u32(), room = in.u32(), flags = in.u32();
        std::vector<uint8_t> v(room);
        platform::DWORD n = room;
        const bool ok = pc::CryptGetKeyParam(s.key, param, v.data(), &n, flags);
        const Reply r = done(ok);
        // FAKE_BROKER_BLOCKLEN: a block length of a hostile broker's choosing.
        if (const char* forced = std::getenv("FAKE_BROKER_BLOCKLEN"); ok && param == 8 && forced && n == 4) {
            const uint32_t bits = static_cast<uint32_t>(std::strtoul(forced, nullptr, 0));
            std::memcpy(v.data(), &bits, 4);
        }
        out.putBlob(v.data(), ok ? n : 0);
        return r;
    }
    case 7: {   // CryptSetKeyParam
        const uint32_t param = in.u32();
        const std::string v = in.blob();
        return done(pc::CryptSetKeyParam(s.key, param, bytes(v), size(v), in.u32()));
    }
    case 8: {   // CryptDecrypt
        const uint32_t final = in.u32(), flags = in.u32();
        std::string data = in.blob();
        platform::DWORD n = size(data);
        // Decrypts in place and sets n to the plaintext length. With the final flag set and block
        // padding in use, 32 bytes that end in 5 bytes of padding leave 27, and only those are
        // sent.
        const bool ok = pc::CryptDecrypt(s.key, nullptr, final, flags, reinterpret_cast<uint8_t*>(data.data()), &n);
        const Reply r = done(ok);
        out.putBlob(data.data(), ok ? n : 0);
        return r;
    }
    case 5: {   // GetPublicKeyLength
        const uint32_t encoding = in.u32();
        const uint32_t bits = s.current ? pc::CertGetPublicKeyLength(encoding, &s.current->info->subjectPublicKeyInfo) : 0;
        // The bit count is sent even when it is 0 and the reply reports failure.
        out.put(bits);
        return bits ? Reply{} : Reply{0, 0x80092004};
    }
    case 15:    // GetCertContextProperty
    case 28: {  // GetCertContextInStoreProperty
        const uint32_t prop = in.u32(), room = in.u32();
        platform::DWORD n = 0;
        // A first call without a buffer asks for the size, the second fetches the data. When there
        // is no certificate or property, a zero length still goes out.
        if (!s.current || !pc::CertGetCertificateContextProperty(s.current, prop, nullptr, &n)) {
            const Reply r = done(false);
            out.put(0);
            return r;
        }
        std::vector<uint8_t> v(n);
        pc::CertGetCertificateContextProperty(s.current, prop, v.data(), &n);
        // Request 15 cuts the value to the caller's room, request 28 sends it whole: 20 bytes with
        // room for 16 go out as 16 and as 20.
        out.putBlob(v.data(), code == 15 ? std::min<platform::DWORD>(n, room) : n);
        return Reply{};
    }
    case 21: {   // CertFindExt
        const std::string oid = in.blob();
        const pc::CERT_EXTENSION* e = s.current ? pc::CertFindExtension(oid.c_str(), s.current->info->extensions) : nullptr;
        if (!e) return Reply{0, 0x80092004};
        out.putBlob(e->oid);
        out.put(e->critical ? 1 : 0);
        out.putBlob(e->value.data(), e->value.size());
        return Reply{};
    }
    case 22: {   // CertGetName
        const uint32_t type = in.u32(), flags = in.u32();
        in.u32();
        char16_t name[256] = {};
        // The returned count includes the terminating null, so 1 means an empty name and is
        // treated as not found.
        if (!s.current || pc::CertGetNameStringW(s.current, type, flags, nullptr, name, 256) <= 1) return Reply{0, 0x80092004};
        out.putBlob(narrow(name));
        return Reply{};
    }
    case 23: {   // ParseKeyUsageExtension: the flags as the framework keeps them
        const std::string v = extensionValue(in);
        pc::CRYPT_BIT_BLOB bits;
        const bool ok = pc::CryptDecodeKeyUsage(pc::kDefaultEncoding, bytes(v), size(v), &bits);
        uint32_t flags = 0;
        // Entry i becomes bit i of the result, turning the order round: a first byte of 0xA0
        // matches 0x80 and 0x20 and gives 1 + 4 = 5. An empty bit string gives 0.
        static const uint8_t kFrom[] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02};
        for (int i = 0; ok && !bits.data.empty() && i < 7; ++i)
            if (bits.data[0] & kFrom[i]) flags |= 1u << i;
        out.put(flags);
        return done(ok);
    }
    case 24: {   // ParseCrlDistPointExtension: the first point's URL
        const std::string v = extensionValue(in);
        pc::CRL_DIST_POINTS_INFO points;
        if (!pc::CryptDecodeCrlDistPoints(pc::kDefaultEncoding, bytes(v), size(v), &points)) return done(false);
        std::string url;
        // Both lists may be empty in a valid extension; the reply is then a success with an empty
        // URL.
        if (!points.points.empty() && !points.points[0].distPointName.fullName.entries.empty())
            url = narrow(points.points[0].distPointName.fullName.entries[0].text);
        out.putBlob(url);
        return Reply{};
    }
    case 25: {   // ParseAuthInfoAccessExtension: the OCSP location
        const std::string v = extensionValue(in);
        pc::CERT_AUTHORITY_INFO_ACCESS access;
        if (!pc::CryptDecodeAuthorityInfoAccess(pc::kDefaultEncoding, bytes(v), size(v), &access)) return done(false);
        std::string url;
        // Keeps the first non-empty location under the OCSP access method; other methods are
        // passed over.
        for (const auto& d : access.descriptions)
            if (d.accessMethod == "1.3.6.1.5.5.7.48.1" && url.empty()) url = narrow(d.accessLocation.text);
        out.putBlob(url);
        return Reply{};
    }
    case 26: {   // ParseCertPoliciesExtension
        const std::string v = extensionValue(in);
        pc::CERT_POLICIES_INFO info;
        if (!pc::CryptDecodeCertPolicies(pc::kDefaultEncoding, bytes(v), size(v), &info)) return done(false);
        // Counts come before items at both levels, so a reader can walk the nested list without an
        // end mark.
        out.put(static_cast<uint32_t>(info.policies.size()));
        for (const auto& p : info.policies) {
            out.putBlob(p.policyIdentifier);
            out.put(static_cast<uint32_t>(p.qualifiers.size()));
            for (const auto& q : p.qualifiers) {
                out.putBlob(q.policyQualifierId);
                out.putBlob(q.qualifier.data(), q.qualifier.size());
            }
        }
        return Reply{};
    }
    // Hands out 500, 501 and so on; no object stands behind an id, and requests 41 and 42 just
    // echo the word they get.
    case 40: out.put(s.nextValidation++); return Reply{};
    case 41:
    case 42: out.put(in.u32()); return Reply{};
    case 43: {   // ValidateCert: a verdict only this broker gives, naming the validation id
        const uint32_t id = in.u32();
        const std::string cert = in.blob();
        // For id 500 and a 3-byte certificate this sends thirteen words, with 1 at index 4, 500 at
        // index 11 and 0 elsewhere, then "broker:3" and 1.
        for (int f = 0; f < 13; ++f) out.put(f == 4 ? 1u : f == 11 ? id : 0u);
        out.putBlob("broker:" + std::to_string(cert.size()));
        out.put(1);
        return Reply{};
    }
    default: return Reply{0, 1};
    }
}

}  // namespace fakebroker
