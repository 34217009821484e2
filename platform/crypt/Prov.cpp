/*
 * Opens and releases provider handles, answers queries about them and fills buffers with random
 * bytes. An open picks the provider from the table, settles which key container is meant, checks
 * or creates it, and returns a handle that holds shared state. Later calls work on that state: the
 * parameter query moves its two enumeration cursors under the state's mutex, and unlockPrivateKey
 * asks a card's PIN when a private key is first needed. The ANSI entry points convert text and
 * otherwise follow the wide ones. Failures return FALSE with the last error set.
 */
#include "platform/crypt/Prov.h"

#include <openssl/rand.h>

#include <cstring>

#include "platform/base/CodePage.h"
#include "platform/base/Text.h"
#include "platform/crypt/Hooks.h"
#include "platform/crypt/KeyContainers.h"
#include "platform/crypt/ProvInternal.h"

namespace platform::crypt {
using detail::fail;

namespace {
// An open with a bit outside this set fails with NTE_BAD_FLAGS, so support for another flag starts
// by adding it here.
constexpr DWORD kKnownAcquireFlags =
    CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;

std::u16string orEmpty(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }
}  // namespace

// Settles the flags, then the provider, then the container. The handle is allocated only when
// nothing can fail any more, so no error path has a handle to free.
BOOL CryptAcquireContextW(HCRYPTPROV* out, const char16_t* container, const char16_t* providerName, DWORD type,
                          DWORD flags) {
    // Cleared before the first check, so that a failed call does not leave an old handle value
    // with the caller.
    if (out) *out = nullptr;
    if (detail::takeFault("CryptAcquireContext")) return FALSE_;
    if (flags & ~kKnownAcquireFlags) return fail(NTE_BAD_FLAGS);
    const bool del = (flags & CRYPT_DELETEKEYSET) != 0;
    // The whole mask must be present, not just one of its bits. Deletion wins when both are asked
    // for, because a verification context has no container to delete.
    const bool verify = (flags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT && !del;
    // Only a deletion may come without a place for the handle, since it returns none.
    if (!out && !del) return fail(ERROR_INVALID_PARAMETER);

    const ProviderInfo* provider = nullptr;
    const std::u16string providerText = orEmpty(providerName);
    if (providerText.empty()) {
        provider = defaultProvider(type);
        if (!provider) return fail(NTE_PROV_TYPE_NOT_DEF);
    } else {
        provider = findProvider(providerText);
        if (!provider) return fail(NTE_KEYSET_NOT_DEF);
        // The smart-card and RSA providers answer for the RSA types; a DSS provider only for its own.
        const bool rsaType = type == PROV_RSA_FULL || type == PROV_RSA_AES || type == PROV_RSA_SIG ||
                             type == PROV_RSA_SCHANNEL;
        // For example, the Strong provider is listed as PROV_RSA_FULL but may be opened as
        // PROV_RSA_AES; asking for it as PROV_DSS fails, and so does asking for the DSS provider
        // as PROV_RSA_FULL.
        if (provider->type == PROV_DSS ? type != PROV_DSS : !rsaType) return fail(NTE_KEYSET_NOT_DEF);
    }

    auto state = std::make_shared<ProvState>();
    state->provider = provider;
    state->machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
    // A verification context is complete here. Its container argument is ignored and the silent
    // flag is not recorded, which has no effect because unlockPrivateKey passes these contexts
    // before it looks at that flag.
    if (verify) {
        state->verify = true;
        *out = new ProvObject{state};
        return TRUE_;
    }
    const std::u16string name = container && *container ? std::u16string(container) : defaultContainerName();
    state->container = name;
    state->folder = containerFolder(name, state->machine);
    // This is compared with the card provider recorded in the container. Using the provider's name
    // rather than a yes or no also keeps the containers of two card providers apart.
    const std::u16string card = provider->smartCard ? provider->name : std::u16string();

    if (del) {
        // The owner is checked before anything is removed, so a provider cannot delete a container
        // that belongs to another card provider or, being a card provider, a software one.
        auto content = loadContainer(state->folder);
        if (!content || content->cardProvider != card) return fail(NTE_BAD_KEYSET);
        if (!deleteContainer(state->folder)) return fail(NTE_FAIL);
        return TRUE_;
    }
    if (flags & CRYPT_NEWKEYSET) {
        if (containerExists(state->folder)) return fail(NTE_EXISTS);
    } else {
        auto content = loadContainer(state->folder);
        // A card holds only its own containers, and software providers do not see a card's.
        if (!content || content->cardProvider != card) return fail(NTE_BAD_KEYSET);
    }
    // A card's PIN is asked when its private key is first used, not here.
    state->silent = (flags & CRYPT_SILENT) != 0;
    // Creation can fail although the check above found no container, if one was made in between.
    // Looking again tells that case, NTE_EXISTS, from a real failure to write.
    if ((flags & CRYPT_NEWKEYSET) && !createContainer(state->folder, card))
        return fail(containerExists(state->folder) ? NTE_EXISTS : NTE_FAIL);
    *out = new ProvObject{state};
    return TRUE_;
}

namespace detail {
// Passes at once for verification contexts, software providers and cards already unlocked. A
// failed or cancelled prompt leaves pinEntered false, so the next private-key operation asks
// again.
BOOL unlockPrivateKey(ProvState& prov) {
    if (prov.verify || !prov.provider->smartCard) return TRUE_;
    {
        // The lock covers only the look at the flag. It is released before the prompt, so other
        // calls that need this mutex do not wait while the user types.
        std::lock_guard lock(prov.mutex);
        if (prov.pinEntered) return TRUE_;
    }
    if (prov.silent) return fail(NTE_SILENT_CONTEXT);
    const DWORD code = askPin(prov.provider->name, prov.container);
    if (code) return fail(code);
    std::lock_guard lock(prov.mutex);
    prov.pinEntered = true;
    return TRUE_;
}
}  // namespace detail

BOOL CryptAcquireContextA(HCRYPTPROV* out, const char* container, const char* provider, DWORD type, DWORD flags) {
    std::u16string c, p;
    if (container) c = platform::ansiToWide(container);
    if (provider) p = platform::ansiToWide(provider);
    // Null stays null, so the wide version applies its own defaults. The converted strings are
    // locals that live until the call returns.
    return CryptAcquireContextW(out, container ? c.c_str() : nullptr, provider ? p.c_str() : nullptr, type, flags);
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
    if (detail::takeFault("CryptReleaseContext")) return FALSE_;
    if (!prov) return fail(ERROR_INVALID_HANDLE);
    if (flags) return fail(NTE_BAD_FLAGS);
    // Only the handle's own object is deleted. The state behind it is shared with key and hash
    // objects and goes with the last of them, so those stay usable after the release.
    delete prov;
    return TRUE_;
}

namespace {
BOOL putAnsi(const std::u16string& text, BYTE* data, DWORD* size) {
    std::string a = platform::wideToAnsiLossy(text);
    // The terminator is counted and copied too: a three-letter name takes four bytes.
    return detail::putBytes(reinterpret_cast<const BYTE*>(a.c_str()), a.size() + 1, data, size);
}
}  // namespace

// The mutex is held for the whole call, because reading an item and moving its cursor must be one
// step when threads share the handle.
BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* size, DWORD flags) {
    if (detail::takeFault("CryptGetProvParam")) return FALSE_;
    if (!prov || !size) return fail(ERROR_INVALID_PARAMETER);
    ProvState& s = *prov->state;
    std::lock_guard lock(s.mutex);
    switch (param) {
    case PP_ENUMALGS: {
        // The restart takes effect in a size query as well, so a caller may pass CRYPT_FIRST in
        // both calls of the pair and still get the first record.
        if (flags & CRYPT_FIRST) s.enumAlgs = 0;
        if (s.enumAlgs >= s.provider->algs.size()) return fail(ERROR_NO_MORE_ITEMS);
        const ProviderAlg& a = s.provider->algs[s.enumAlgs];
        PROV_ENUMALGS rec;
        rec.aiAlgid = a.id;
        rec.dwBitLen = a.bits;
        // The length includes the terminator, so "MD5" is reported as 4.
        rec.dwNameLen = static_cast<DWORD>(std::strlen(a.name) + 1);
        std::strncpy(rec.szName, a.name, sizeof rec.szName - 1);
        const BOOL r = detail::putBytes(reinterpret_cast<const BYTE*>(&rec), sizeof rec, data, size);
        // The cursor moves only when a record was really delivered. A size query with null data,
        // or a buffer that is refused, leaves it in place and the next call gives the same
        // algorithm.
        if (r && data) ++s.enumAlgs;
        return r;
    }
    case PP_ENUMCONTAINERS: {
        if (flags & CRYPT_FIRST) s.enumContainers = 0;
        // The names are listed anew at each call, so the cursor is a position in the current list,
        // not in a snapshot taken at CRYPT_FIRST.
        const auto names = listContainers(s.machine);
        if (s.enumContainers >= names.size()) return fail(ERROR_NO_MORE_ITEMS);
        const BOOL r = putAnsi(names[s.enumContainers], data, size);
        if (r && data) ++s.enumContainers;
        return r;
    }
    case PP_NAME: return putAnsi(s.provider->name, data, size);
    case PP_CONTAINER: return putAnsi(s.container, data, size);
    case PP_PROVTYPE: {
        const DWORD t = s.provider->type;
        return detail::putBytes(reinterpret_cast<const BYTE*>(&t), sizeof t, data, size);
    }
    default: return fail(NTE_BAD_TYPE);
    }
}

BOOL CryptGetDefaultProviderW(DWORD type, DWORD*, DWORD flags, char16_t* name, DWORD* sizeBytes) {
    if (detail::takeFault("CryptGetDefaultProvider")) return FALSE_;
    // Exactly one of the two flags must be given. Both lead to the same answer, as the table has
    // one default for each type.
    if (!sizeBytes || (flags != CRYPT_MACHINE_DEFAULT && flags != CRYPT_USER_DEFAULT)) return fail(NTE_BAD_FLAGS);
    const ProviderInfo* p = defaultProvider(type);
    if (!p) return fail(NTE_PROV_TYPE_NOT_DEF);
    const std::u16string& n = p->name;
    // Sizes are in bytes: "Microsoft Strong Cryptographic Provider" has 39 characters, so the wide
    // form needs (39 + 1) * 2 = 80 and the ANSI form below 40.
    return detail::putBytes(reinterpret_cast<const BYTE*>(n.c_str()), (n.size() + 1) * sizeof(char16_t),
                            reinterpret_cast<BYTE*>(name), sizeBytes);
}

BOOL CryptGetDefaultProviderA(DWORD type, DWORD*, DWORD flags, char* name, DWORD* sizeBytes) {
    if (detail::takeFault("CryptGetDefaultProvider")) return FALSE_;
    if (!sizeBytes || (flags != CRYPT_MACHINE_DEFAULT && flags != CRYPT_USER_DEFAULT)) return fail(NTE_BAD_FLAGS);
    const ProviderInfo* p = defaultProvider(type);
    if (!p) return fail(NTE_PROV_TYPE_NOT_DEF);
    const std::string a = platform::wideToAnsiLossy(p->name);
    return detail::putBytes(reinterpret_cast<const BYTE*>(a.c_str()), a.size() + 1, reinterpret_cast<BYTE*>(name),
                            sizeBytes);
}

// The handle is only checked for null; the bytes come from the library context's generator
// whatever the provider. A zero size succeeds, even with a null buffer.
BOOL CryptGenRandom(HCRYPTPROV prov, DWORD size, BYTE* buf) {
    if (detail::takeFault("CryptGenRandom")) return FALSE_;
    if (!prov || (!buf && size)) return fail(ERROR_INVALID_PARAMETER);
    // Drawn into a separate buffer first, so that when the generator fails the caller's bytes are
    // still unchanged.
    Bytes r(size);
    if (size && RAND_bytes_ex(ossl::libCtx(), r.data(), size, 0) != 1) return fail(NTE_FAIL);
    // XOR with fresh random bytes keeps the output uniform while every seed byte takes part.
    for (DWORD i = 0; i < size; ++i) buf[i] ^= r[i];
    return TRUE_;
}

}  // namespace platform::crypt
