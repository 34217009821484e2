/*
 * Owns CryptoAPI handles for certificates, stores, messages, hashes, keys and provider contexts,
 * and turns failed calls into exceptions that carry the thread's last error. An owner releases its
 * old handle before it acquires a new one, and a failed acquisition leaves it empty. Hashes and
 * keys are made on a provider context and need to be released before it. The provider owner does
 * the most: it tries several ways to open a key container, can find the container from a
 * certificate, and deletes a temporary container on release. That deletion relies on the container
 * name, provider and type recorded when the context was opened.
 */
#include "common/lib/framework/cryptocapi/CapiHandles.h"

#include "platform/crypt/Message.h"

#include <unistd.h>

#include <string_view>

#include <openssl/crypto.h>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CapiLog.h"
#include "platform/base/CodePage.h"
#include "platform/base/LastError.h"
#include "platform/base/Time.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/Prov.h"
#include "platform/crypt/Store.h"

namespace Korvath::Crypto {

namespace {
// CryptoAPI takes a null container or provider name as a request for the default one, so an empty
// String has to be passed as null.
const char16_t* orNull(const String& s) { return s.is_empty() ? nullptr : s.c_str(); }
const char* ansiOrNull(const String& s) { return s.is_empty() ? "NULL" : s.ansi(); }
// Whether the name is one of the given ones, compared unit by unit without making a String of each.
template <size_t N>
bool isOneOf(const String& name, const std::u16string_view (&names)[N]) {
    const std::u16string_view text(name.c_str(), static_cast<size_t>(name.length()));
    for (const std::u16string_view candidate : names)
        if (text == candidate) return true;
    return false;
}
}  // namespace

void throwCapiFailure(const char* api, const char* function, int line) {
    // Read before anything else, because building the strings for the exception could change the
    // thread's last error.
    const uint32_t error = platform::GetLastError();
    throw CAPIInternalFunctionFailedException(String(api), error, u"CAPI", String(function), line, String(__FILE__));
}

// ---- CertContext ----
CertContext::~CertContext() { uninit(); }

void CertContext::initCertCreateCertificateContext(uint32_t encoding, const uint8_t* der, uint32_t size) {
    uninit();
    handle_ = pc::CertCreateCertificateContext(encoding, der, size);
    if (!handle_) KORVATH_CAPI_FAIL("CertCreateCertificateContext", "CertContext::initCertCreateCertificateContext");
}

// Takes ownership without adding a reference, so the caller must not free the context afterwards.
// Passing the context already held would free it and keep the dead pointer.
void CertContext::adopt(pc::PCCERT_CONTEXT context) {
    uninit();
    handle_ = context;
}

// Does not free anything: whoever receives the pointer now has to. It returns null when the owner
// is empty.
pc::PCCERT_CONTEXT CertContext::release() {
    pc::PCCERT_CONTEXT context = handle_;
    handle_ = nullptr;
    return context;
}

void CertContext::uninit() {
    if (handle_) pc::CertFreeCertificateContext(handle_);
    handle_ = nullptr;
}

// ---- CertStore ----
CertStore::~CertStore() { uninit(); }

void CertStore::initOpenSystemStore(pc::HCRYPTPROV prov, const String& name) {
    uninit();
    handle_ = pc::CertOpenSystemStoreW(prov, name.c_str());
    if (!handle_) KORVATH_CAPI_FAIL("CertOpenSystemStoreW", "CertStore::initOpenSystemStore");
}

void CertStore::initOpenComputerSystemStore(const char* name, bool readOnly) {
    uninit();
    const platform::DWORD flags = pc::CERT_SYSTEM_STORE_LOCAL_MACHINE | (readOnly ? pc::CERT_STORE_READONLY_FLAG : 0);
    // This store provider takes a narrow-character name, which is why name is a char pointer here
    // but a String in initOpenSystemStore.
    handle_ = pc::CertOpenStore(pc::CERT_STORE_PROV_SYSTEM_A, pc::kDefaultEncoding, nullptr, flags, name);
    if (!handle_) KORVATH_CAPI_FAIL("CertOpenStore", "CertStore::initOpenComputerSystemStore");
}

void CertStore::adopt(pc::HCERTSTORE store) {
    uninit();
    handle_ = store;
}

void CertStore::uninit() {
    // Without the force flag, certificate contexts still open on this store stay valid until they
    // are freed themselves.
    if (handle_) pc::CertCloseStore(handle_, 0);
    handle_ = nullptr;
}

// ---- CryptMsg ----
CryptMsg::~CryptMsg() { uninit(); }

void CryptMsg::adopt(pc::HCRYPTMSG msg) {
    uninit();
    handle_ = msg;
}

void CryptMsg::uninit() {
    if (handle_) pc::CryptMsgClose(handle_);
    handle_ = nullptr;
}

// ---- CryptHash ----
CryptHash::~CryptHash() {
    // uninit can throw, and an exception leaving a destructor would end the program, so a failed
    // release is dropped here.
    try {
        uninit();
    } catch (...) {
    }
}

// A plain hash takes a null key; a keyed hash such as an HMAC takes the key to use. The new handle
// is stored only on success, so a failure leaves the owner empty.
void CryptHash::init(pc::HCRYPTPROV prov, pc::ALG_ID alg, pc::HCRYPTKEY key, uint32_t flags) {
    uninit();
    pc::HCRYPTHASH h = nullptr;
    if (!pc::CryptCreateHash(prov, alg, key, flags, &h)) KORVATH_CAPI_FAIL("CryptCreateHash", "CryptHash::init");
    handle_ = h;
}

void CryptHash::uninit() {
    if (!handle_) return;
    // A failure throws before the handle is cleared, so the owner still holds it and a later
    // uninit tries again. It also means that init stops here and creates no new hash.
    if (!pc::CryptDestroyHash(handle_)) KORVATH_CAPI_FAIL("CryptDestroyHash", "CryptHash::uninit");
    handle_ = nullptr;
}

// May be called repeatedly to hash data in pieces, until hashValue reads the result; after that
// CryptoAPI accepts no more data for this hash.
void hashBytes(const CryptHash& hash, const ByteBuffer& data, const char* function) {
    if (!hash.get()) throw UninitializedException(u"m_hash", u"CAPI", String(function), KORVATH_CRYPTO_WHERE);
    if (!pc::CryptHashData(hash.get(), data.data(), static_cast<platform::DWORD>(data.size()), 0))
        KORVATH_CAPI_FAIL("CryptHashData", function);
}

ByteBuffer hashValue(const CryptHash& hash, const char* function) {
    if (!hash.get()) throw UninitializedException(u"m_hash", u"CAPI", String(function), KORVATH_CRYPTO_WHERE);
    uint8_t value[64];
    // On input this is the room available, on output the length written: a SHA-256 hash sets it to
    // 32, so 32 of the 64 bytes are copied out.
    platform::DWORD size = sizeof value;
    if (!pc::CryptGetHashParam(hash.get(), pc::HP_HASHVAL, value, &size, 0)) KORVATH_CAPI_FAIL("CryptGetHashParam", function);
    ByteBuffer out(value, static_cast<int>(size));
    // An HMAC's inner digest passes through here: no copy stays on the stack.
    OPENSSL_cleanse(value, sizeof value);
    return out;
}

// ---- CryptKey ----
CryptKey::~CryptKey() {
    try {
        uninit();
    } catch (...) {
    }
}

// Fetches the key pair already in the container; keySpec chooses between its exchange and
// signature keys. CryptProv::init for a certificate returns a value that fits here.
void CryptKey::initGetUserKey(pc::HCRYPTPROV prov, uint32_t keySpec) {
    uninit();
    pc::HCRYPTKEY k = nullptr;
    if (!pc::CryptGetUserKey(prov, keySpec, &k)) KORVATH_CAPI_FAIL("CryptGetUserKey", "CryptKey::initGetUserKey");
    handle_ = k;
}

void CryptKey::initImportPubKeyInfo(pc::HCRYPTPROV prov, uint32_t encoding, const pc::CERT_PUBLIC_KEY_INFO& info) {
    uninit();
    pc::HCRYPTKEY k = nullptr;
    if (!pc::CryptImportPublicKeyInfo(prov, encoding, &info, &k))
        KORVATH_CAPI_FAIL("CryptImportPublicKeyInfo", "CryptKey::initImportPubKeyInfo");
    handle_ = k;
}

// The upper 16 bits of flags carry the key length in bits, so a 128-bit key needs 128 shifted left
// by 16, which is 0x00800000. Deriving also finishes baseHash, so no more data can be added to it.
void CryptKey::initDerive(pc::HCRYPTPROV prov, pc::ALG_ID alg, pc::HCRYPTHASH baseHash, uint32_t flags) {
    uninit();
    pc::HCRYPTKEY k = nullptr;
    if (!pc::CryptDeriveKey(prov, alg, baseHash, flags, &k)) KORVATH_CAPI_FAIL("CryptDeriveKey", "CryptKey::initDerive");
    handle_ = k;
}

void CryptKey::initGenerate(pc::HCRYPTPROV prov, pc::ALG_ID alg, uint32_t flags) {
    uninit();
    pc::HCRYPTKEY k = nullptr;
    if (!pc::CryptGenKey(prov, alg, flags, &k)) KORVATH_CAPI_FAIL("CryptGenKey", "CryptKey::initGenerate");
    handle_ = k;
}

// importKey is the key that protects the blob, or null when the blob needs none. The blob is only
// read during the call.
void CryptKey::initImport(pc::HCRYPTPROV prov, const uint8_t* blob, uint32_t size, pc::HCRYPTKEY importKey,
                          uint32_t flags) {
    uninit();
    pc::HCRYPTKEY k = nullptr;
    if (!pc::CryptImportKey(prov, blob, size, importKey, flags, &k)) KORVATH_CAPI_FAIL("CryptImportKey", "CryptKey::initImport");
    handle_ = k;
}

// As with CryptHash, a failed destroy keeps the handle and throws, which also stops the init that
// called it.
void CryptKey::uninit() {
    if (!handle_) return;
    if (!pc::CryptDestroyKey(handle_)) KORVATH_CAPI_FAIL("CryptDestroyKey", "CryptKey::uninit");
    handle_ = nullptr;
}

// ---- CryptProv ----
CryptProv::~CryptProv() {
    // The second attempt is useful because uninit clears the handle before it deletes the
    // container, and keeps the delete mark if that fails. The retry therefore repeats only the
    // deletion.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            uninit();
            return;
        } catch (...) {
        }
    }
    // Its key may be exportable: whoever reads the log must learn that it is still there.
    // A name without a code-page form must not throw out of a destructor.
    const std::string name =
        platform::wideToAnsiLossy(std::u16string_view(container_.c_str(), static_cast<size_t>(container_.length())));
    capiTrace("Temporary key container [%s] could not be deleted.\n", name.c_str());
}

// Matches the whole name exactly, including case. The answer decides which provider and type
// CryptProv::init tries first.
bool CryptProv::isSmartCardProvider(const String& name) {
    static constexpr std::u16string_view kCards[] = {
        u"Microsoft Base Smart Card Crypto Provider", u"eToken Base Cryptographic Provider",
        u"ActivClient Cryptographic Service Provider", u"SafeSign Standard Cryptographic Service Provider",
        u"Gemalto Classic Card CSP"};
    return isOneOf(name, kCards);
}

// Opens a container in stages. The first try uses the named provider for a smart card and the
// default AES provider for anything else, and a card gets a second try. Only when the container is
// reported missing does it go on, either to create the container or to look for it under the
// provider the caller named. Any other error ends the search at once.
void CryptProv::init(const String& container, const String& provider, int32_t type, uint32_t flags, bool create,
                     bool deleteOnRelease) {
    capiTrace("CryptProv::init -->\n");
    uninit();
    container_ = container;
    provider_ = provider;
    type_ = type;
    // Marked only once a container is open: a failed open leaves nothing to delete.
    deleteOnRelease_ = false;

    const bool card = isSmartCardProvider(provider);
    const platform::DWORD openType = card ? pc::PROV_RSA_FULL : pc::PROV_RSA_AES;
    const char16_t* openProvider = card ? provider.c_str() : nullptr;
    // Flag bits outside this mask are dropped before they reach CryptoAPI: flags of 0x21 become
    // 0x20, and 0x81 becomes 0.
    const platform::DWORD masked = flags & 0xF0000078u;
    pc::HCRYPTPROV h = nullptr;

    capiTrace("CryptAcquireContext... Provider Name = %s. Provider Type = %d\n", card ? provider.ansi() : "NULL",
              static_cast<int>(openType));
    if (pc::CryptAcquireContextW(&h, orNull(container), openProvider, openType, masked)) {
        handle_ = h;
        deleteOnRelease_ = deleteOnRelease;
        capiTrace("CryptProv::init <--\n");
        return;
    }
    platform::DWORD error = platform::GetLastError();
    capiTrace("CryptAcquireContext return code = %d\n", static_cast<int>(error));
    // These two codes say that the container does not exist, which is the only reason to try
    // another way of opening it.
    const auto missing = [](platform::DWORD e) { return e == pc::NTE_BAD_KEYSET || e == pc::NTE_KEYSET_NOT_DEF; };
    if (missing(error) && card) {
        capiTrace("CryptAcquireContext... Provider Name = %s. Provider Type = %d\n", provider.ansi(), 1);
        // Repeats the card open with the same arguments. Its error replaces the first one, so the
        // decisions below rest on the latest result.
        if (pc::CryptAcquireContextW(&h, orNull(container), provider.c_str(), pc::PROV_RSA_FULL, masked)) {
            handle_ = h;
            deleteOnRelease_ = deleteOnRelease;
            capiTrace("CryptProv::init <--\n");
            return;
        }
        error = platform::GetLastError();
        capiTrace("CryptAcquireContext return code = %d\n", static_cast<int>(error));
    }
    if (!missing(error)) {
        // A cancelled PIN prompt gets its own exception, so that callers can tell the user's
        // choice from a failure.
        if (error == pc::SCARD_W_CANCELLED_BY_USER) {
            capiTrace("User canceled the PIN dialog.\n");
            throw LoginCancelException(u"CAPI");
        }
        // The trace calls since the failure may have changed the last error, and the exception
        // takes its code from there.
        platform::SetLastError(error);
        KORVATH_CAPI_FAIL("CryptAcquireContext", "CryptProv::init");
    }
    if (create) {
        capiTrace("CryptAcquireContext... Provider Name = %s. Provider Type = %d\n", "NULL", 24);
        // Creation always uses the default AES provider, not the one the caller named. Without the
        // new-keyset flag the call would look for an existing container again.
        if (!pc::CryptAcquireContextW(&h, orNull(container), nullptr, pc::PROV_RSA_AES, masked | pc::CRYPT_NEWKEYSET)) {
            capiTrace("CryptAcquireContext return code = %d\n", static_cast<int>(platform::GetLastError()));
            KORVATH_CAPI_FAIL("CryptAcquireContext", "CryptProv::init");
        }
    } else {
        capiTrace("CryptAcquireContext... Provider Name = %s. Provider Type = %d\n", ansiOrNull(provider), 1);
        // The first try ignored the name of a software provider, so this one looks for the
        // container under that name and the older RSA type. An empty name means the default
        // provider of that type.
        if (!pc::CryptAcquireContextW(&h, orNull(container), orNull(provider), pc::PROV_RSA_FULL, masked)) {
            const platform::DWORD last = platform::GetLastError();
            capiTrace("CryptAcquireContext return code = %d\n", static_cast<int>(last));
            throw KeyNotFoundException(last);
        }
    }
    handle_ = h;
    deleteOnRelease_ = deleteOnRelease;
    capiTrace("CryptProv::init <--\n");
}

void useDefaultForSoftwareProvider(String& provider, int32_t& providerType) {
    static constexpr std::u16string_view kSoftware[] = {
        u"Microsoft Base Cryptographic Provider v1.0", u"Microsoft RSA SChannel Cryptographic Provider",
        u"Microsoft RSA Signature Cryptographic Provider", u"Microsoft Enhanced Cryptographic Provider v1.0",
        u"Microsoft Strong Cryptographic Provider"};
    // Name and type change together, since an old provider name does not fit type 24. For example,
    // "Microsoft Strong Cryptographic Provider" with type 1 becomes an empty name with type 24,
    // while a card's name and type are left alone.
    if (isOneOf(provider, kSoftware)) {
        provider = String();
        providerType = 24;
    }
}

int32_t CryptProv::init(const ByteBuffer& certificate) {
    uninit();
    CertStore store;
    store.initOpenSystemStore(nullptr, u"My");
    CertContext cert;
    cert.initCertCreateCertificateContext(pc::kDefaultEncoding, certificate.data(),
                                          static_cast<uint32_t>(certificate.size()));
    CertContext found;
    // The search is for the store's own copy, because the link to the private key is a property
    // kept with that copy; a context made from the bare certificate bytes does not have it.
    found.adopt(pc::CertFindCertificateInStore(store.get(), pc::kDefaultEncoding, 0, pc::CERT_FIND_EXISTING,
                                               cert.get(), nullptr));
    CertCtxInfo info;
    // Opening the user's default container for an unknown certificate would sign with some other key.
    if (!found.get() || !getCertCtxInfo(found.get(), info)) throw KeyNotFoundException(pc::NTE_BAD_KEYSET);
    useDefaultForSoftwareProvider(info.provider, info.providerType);
    // Nothing is created and nothing is marked for deletion: the container belongs to the user,
    // must already exist and must outlive this object.
    init(info.container, info.provider, info.providerType, static_cast<uint32_t>(info.flags), false, false);
    return info.keySpec;
}

// Suits work that needs no stored private key, such as hashing or using public keys. The uninit
// call has cleared any delete mark, so releasing this context deletes nothing.
void CryptProv::initVerifyContext(int32_t type, const String& provider) {
    uninit();
    container_ = String();
    provider_ = provider;
    type_ = type;
    pc::HCRYPTPROV h = nullptr;
    if (!pc::CryptAcquireContextW(&h, nullptr, orNull(provider), static_cast<platform::DWORD>(type), pc::CRYPT_VERIFYCONTEXT))
        KORVATH_CAPI_FAIL("CryptAcquireContext", "CryptProv::initVerifyContext");
    handle_ = h;
}

void CryptProv::initTemporary(int32_t type) {
    uninit();
    container_ = makeTemporaryContainerName();
    provider_ = String();
    type_ = type;
    pc::HCRYPTPROV h = nullptr;
    // The new-keyset flag makes the call fail if the name is already taken, so an existing
    // container is never opened here and later deleted.
    if (!pc::CryptAcquireContextW(&h, container_.c_str(), nullptr, static_cast<platform::DWORD>(type), pc::CRYPT_NEWKEYSET))
        KORVATH_CAPI_FAIL("CryptAcquireContext", "CryptProv::initTemporary");
    handle_ = h;
    // Set only after the container exists; after a failed creation there is nothing to delete.
    deleteOnRelease_ = true;
}

// Works in two steps: release the context, then delete the container if it is marked. The handle
// is cleared first, so a call after a failed deletion goes straight to the second step.
void CryptProv::uninit() {
    // The list describes the provider being released, and the next one may support other
    // algorithms.
    algs_.clear();
    algsListed_ = false;
    if (handle_) {
        pc::CryptReleaseContext(handle_, 0);
        handle_ = nullptr;
    }
    if (!deleteOnRelease_) return;
    // With the delete flag the call removes the container and returns no usable context, so this
    // handle is never released.
    pc::HCRYPTPROV gone = nullptr;
    // A container that is already gone needs no deleting.
    if (!pc::CryptAcquireContextW(&gone, orNull(container_), orNull(provider_), static_cast<platform::DWORD>(type_),
                                  pc::CRYPT_DELETEKEYSET) &&
        platform::GetLastError() != pc::NTE_BAD_KEYSET)
        KORVATH_CAPI_FAIL("CryptReleaseContext(delete)", "CryptProv::uninit");
    // Reached only when the container is gone; the exception above skips it and leaves the mark
    // for another try.
    deleteOnRelease_ = false;
}

// The first call lists the provider's algorithms and later calls answer from that set, until
// uninit clears it.
bool CryptProv::isAlgSupported(pc::ALG_ID alg) {
    if (!handle_) throw UninitializedException(u"m_hProv", u"CAPI", u"CryptProv::isAlgSupported", KORVATH_CRYPTO_WHERE);
    if (!algsListed_) {
        platform::DWORD flags = pc::CRYPT_FIRST;
        for (;;) {
            pc::PROV_ENUMALGS rec;
            platform::DWORD size = sizeof rec;
            // The enumeration has no count: it ends when the call fails, which is how the provider
            // reports that no entries are left.
            if (!pc::CryptGetProvParam(handle_, pc::PP_ENUMALGS, reinterpret_cast<platform::BYTE*>(&rec), &size, flags)) break;
            algs_.insert(rec.aiAlgid);
            // Zero asks for the next entry; keeping the first-entry flag would return the same
            // algorithm forever.
            flags = 0;
        }
        algsListed_ = true;
    }
    return algs_.count(alg) != 0;
}

bool getCertCtxInfo(pc::PCCERT_CONTEXT context, CertCtxInfo& info, ByteBuffer* der) {
    // Filled before the property is looked up, so the caller gets the certificate bytes even when
    // the result is false.
    if (der) der->assign(context->encoded, static_cast<int>(context->encodedSize));
    platform::DWORD size = 0;
    // Called without a buffer to learn the size; the second call below fetches the data. A missing
    // property already shows up here and is an ordinary answer, not an error.
    if (!pc::CertGetCertificateContextProperty(context, pc::CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        if (platform::GetLastError() == pc::CRYPT_E_NOT_FOUND) return false;
        KORVATH_CAPI_FAIL("CertGetCertificateContextProperty(size)", "CAPICert::getCertCtxInfo");
    }
    pc::Bytes bytes(size);
    if (!pc::CertGetCertificateContextProperty(context, pc::CERT_KEY_PROV_INFO_PROP_ID, bytes.data(), &size))
        KORVATH_CAPI_FAIL("CertGetCertificateContextProperty", "CAPICert::getCertCtxInfo");
    const auto decoded = pc::decodeKeyProvInfo(bytes.data(), size);
    if (!decoded) {
        // Decoding is not a system call and may leave an unrelated last error, so the code that
        // the exception should report is set by hand.
        platform::SetLastError(pc::CRYPT_E_ASN1_CORRUPT);
        KORVATH_CAPI_FAIL("CertGetCertificateContextProperty", "CAPICert::getCertCtxInfo");
    }
    info.container = String(decoded->containerName.c_str());
    info.provider = String(decoded->providerName.c_str());
    info.providerType = static_cast<int32_t>(decoded->providerType);
    info.flags = static_cast<int32_t>(decoded->flags);
    info.keySpec = static_cast<int32_t>(decoded->keySpec);
    return true;
}

String makeTemporaryContainerName() {
    static uint32_t counter = 0;
    platform::FILETIME ft;
    platform::GetSystemTimeAsFileTime(&ft);
    // Joins the two halves into one 64-bit count: a high part of 1 and a low part of 5 give
    // 4294967301.
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // The process id separates processes running at the same moment, and the counter separates
    // names made within one clock tick.
    const std::string name = "Quillet-" + std::to_string(static_cast<uint32_t>(getpid())) + "-" +
                             std::to_string(ticks) + "-" + std::to_string(counter++);
    return String(name.c_str());
}

}  // namespace Korvath::Crypto
