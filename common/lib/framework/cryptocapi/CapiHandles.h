#pragma once
// Owners of CryptoAPI handles. Each init releases what the owner holds first; a failing call raises
// CAPIInternalFunctionFailedException naming it; destructors never throw.
#include <cstdint>
#include <set>

#include "common/lib/framework/util/ByteBuffer.h"
#include "common/lib/framework/util/String.h"
#include "platform/crypt/Types.h"

namespace Korvath::Crypto {

using Korvath::Util::ByteBuffer;
using Korvath::Util::String;
namespace pc = platform::crypt;

// Raises CAPIInternalFunctionFailedException for `api` with the thread's last error, module "CAPI".
[[noreturn]] void throwCapiFailure(const char* api, const char* function, int line);
#define KORVATH_CAPI_FAIL(api, function) ::Korvath::Crypto::throwCapiFailure(api, function, __LINE__)

class CertContext {
public:
    CertContext() = default;
    ~CertContext();
    CertContext(const CertContext&) = delete;
    CertContext& operator=(const CertContext&) = delete;
    void initCertCreateCertificateContext(uint32_t encoding, const uint8_t* der, uint32_t size);
    // Takes over a context the caller owns.
    void adopt(pc::PCCERT_CONTEXT context);
    // Hands the context over to a call that frees it (an enumeration's step); the owner is empty.
    pc::PCCERT_CONTEXT release();
    void uninit();
    pc::PCCERT_CONTEXT get() const { return handle_; }

private:
    pc::PCCERT_CONTEXT handle_ = nullptr;
};

class CertStore {
public:
    CertStore() = default;
    ~CertStore();
    CertStore(const CertStore&) = delete;
    CertStore& operator=(const CertStore&) = delete;
    void initOpenSystemStore(pc::HCRYPTPROV prov, const String& name);
    void initOpenComputerSystemStore(const char* name, bool readOnly);
    // Takes over a store the caller opened (a message's certificates).
    void adopt(pc::HCERTSTORE store);
    void uninit();
    pc::HCERTSTORE get() const { return handle_; }

private:
    pc::HCERTSTORE handle_ = nullptr;
};

class CryptHash {
public:
    CryptHash() = default;
    ~CryptHash();
    CryptHash(const CryptHash&) = delete;
    CryptHash& operator=(const CryptHash&) = delete;
    void init(pc::HCRYPTPROV prov, pc::ALG_ID alg, pc::HCRYPTKEY key, uint32_t flags);
    void uninit();
    pc::HCRYPTHASH get() const { return handle_; }

private:
    pc::HCRYPTHASH handle_ = nullptr;
};

// A signed message being made or read.
class CryptMsg {
public:
    CryptMsg() = default;
    ~CryptMsg();
    CryptMsg(const CryptMsg&) = delete;
    CryptMsg& operator=(const CryptMsg&) = delete;
    void adopt(pc::HCRYPTMSG msg);
    void uninit();
    pc::HCRYPTMSG get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    pc::HCRYPTMSG handle_ = nullptr;
};

// Hashes the bytes (UninitializedException "m_hash" without a hash; CAPI failure "CryptHashData").
void hashBytes(const CryptHash& hash, const ByteBuffer& data, const char* function);
// The hash value (at most 64 bytes); finishes the hash.
ByteBuffer hashValue(const CryptHash& hash, const char* function);

class CryptKey {
public:
    CryptKey() = default;
    ~CryptKey();
    CryptKey(const CryptKey&) = delete;
    CryptKey& operator=(const CryptKey&) = delete;
    void initGetUserKey(pc::HCRYPTPROV prov, uint32_t keySpec);
    void initImportPubKeyInfo(pc::HCRYPTPROV prov, uint32_t encoding, const pc::CERT_PUBLIC_KEY_INFO& info);
    void initDerive(pc::HCRYPTPROV prov, pc::ALG_ID alg, pc::HCRYPTHASH baseHash, uint32_t flags);
    void initGenerate(pc::HCRYPTPROV prov, pc::ALG_ID alg, uint32_t flags);
    void initImport(pc::HCRYPTPROV prov, const uint8_t* blob, uint32_t size, pc::HCRYPTKEY importKey, uint32_t flags);
    void uninit();
    pc::HCRYPTKEY get() const { return handle_; }

private:
    pc::HCRYPTKEY handle_ = nullptr;
};

// A provider context on a key container, with the rules for opening smart-card and software
// containers.
// The software providers of the key-provider property become the default AES provider (empty name,
// type 24); any other name (a card's) is kept.
void useDefaultForSoftwareProvider(String& provider, int32_t& providerType);

class CryptProv {
public:
    CryptProv() = default;
    ~CryptProv();
    CryptProv(const CryptProv&) = delete;
    CryptProv& operator=(const CryptProv&) = delete;

    void init(const String& container, const String& provider, int32_t type, uint32_t flags, bool create,
              bool deleteOnRelease);
    // Opens the container that the user's "My" store names for the certificate; returns the key spec.
    // A certificate not in the store, or without a key-provider property: KeyNotFoundException.
    int32_t init(const ByteBuffer& certificate);
    // A verification context of that provider type (no container); the type's default provider
    // unless one is named.
    void initVerifyContext(int32_t type, const String& provider = String());
    // A new key container of that provider type under a temporary name, deleted with its keys on
    // release.
    void initTemporary(int32_t type);
    // A container that cannot be deleted stays marked, so that a later uninit tries again; the
    // destructor tries twice and reports a container it could not delete.
    void uninit();
    bool isAlgSupported(pc::ALG_ID alg);
    pc::HCRYPTPROV get() const { return handle_; }
    const String& containerName() const { return container_; }
    const String& providerName() const { return provider_; }
    int32_t providerType() const { return type_; }

    static bool isSmartCardProvider(const String& name);

private:
    pc::HCRYPTPROV handle_ = nullptr;
    String container_;
    String provider_;
    int32_t type_ = 24;
    bool deleteOnRelease_ = false;
    std::set<pc::ALG_ID> algs_;
    bool algsListed_ = false;
};

// The key-provider information of a certificate context. False when the context has no such property;
// a property that cannot be read raises CAPIInternalFunctionFailedException.
struct CertCtxInfo {
    String container;
    int32_t keySpec = 0;
    String provider;
    int32_t providerType = 0;
    int32_t flags = 0;
};
bool getCertCtxInfo(pc::PCCERT_CONTEXT context, CertCtxInfo& info, ByteBuffer* der = nullptr);

// "Quillet-<pid>-<filetime>-<counter>".
String makeTemporaryContainerName();

}  // namespace Korvath::Crypto
