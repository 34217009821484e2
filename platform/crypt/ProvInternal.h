#pragma once
// Inside of provider, key and hash handles.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/crypt/Ossl.h"
#include "platform/crypt/Providers.h"
#include "platform/crypt/SecretBytes.h"
#include "platform/crypt/Types.h"

namespace platform::crypt {

struct ProvState {
    const ProviderInfo* provider = nullptr;
    std::u16string container;
    std::string folder;   // empty for a verification context
    bool machine = false;
    bool verify = false;
    bool silent = false;        // CRYPT_SILENT: no PIN prompt may be shown
    bool pinEntered = false;    // a card container's PIN, asked at the first private-key use
    std::mutex mutex;
    // Key pairs of a verification context live only as long as the context.
    std::map<DWORD, std::shared_ptr<EVP_PKEY>> ephemeral;
    std::map<DWORD, bool> ephemeralExportable;
    // Container keys decoded at their first use and kept for the life of the handle, as a provider keeps its
    // container open: one read and one decoding per handle, not per operation. Freeing an EVP_PKEY clears its
    // private numbers, so the keys are wiped when the handle (and the last key object using them) goes.
    std::map<DWORD, std::pair<std::shared_ptr<EVP_PKEY>, bool>> kept;
    // An RSA signing context per spec, made ready once (padding set) for the key the handle holds and
    // lent to one signature at a time. It refers to its key, so it goes with the handle as the key does.
    std::map<DWORD, ossl::PkeyCtxPtr> signContexts;
    size_t enumAlgs = 0;
    size_t enumContainers = 0;
};

struct ProvObject {
    std::shared_ptr<ProvState> state;
};

struct KeyObject {
    std::shared_ptr<ProvState> prov;
    ALG_ID alg = 0;
    DWORD spec = 0;
    bool exportable = false;
    // Asymmetric keys.
    std::shared_ptr<EVP_PKEY> pkey;
    bool hasPrivate = false;
    // Symmetric keys.
    SecretBytes secret;
    Bytes iv;
    DWORD mode = CRYPT_MODE_CBC;
    ossl::CipherCtxPtr cipher;   // open while a stream of pieces is under way
    bool encrypting = false;
};

struct HashObject {
    std::shared_ptr<ProvState> prov;
    ALG_ID alg = 0;
    ossl::MdCtxPtr ctx;
    Bytes value;
    bool finished = false;
};

namespace detail {
// The key pair of a spec in a provider context (container or verification context); null with the
// last error set (NTE_NO_KEY, NTE_BAD_KEYSET).
std::shared_ptr<EVP_PKEY> userKey(ProvState& prov, DWORD spec, bool* exportable);
// Before a private-key operation: a card container asks its PIN once per context. FALSE with the
// last error set: the prompt's error (SCARD_W_CANCELLED_BY_USER) or NTE_SILENT_CONTEXT.
BOOL unlockPrivateKey(ProvState& prov);
bool storeUserKey(ProvState& prov, DWORD spec, std::shared_ptr<EVP_PKEY> key, bool exportable);
const char* mdNameOf(ALG_ID alg);   // null for non-hash algorithms
std::string digestInfoOid(ALG_ID alg);
}  // namespace detail

}  // namespace platform::crypt
