/*
 * Holds the fixed table of providers and answers lookups in it by name and by type. The table is
 * built at the first lookup, leaving out algorithms the crypto library cannot serve at that
 * moment, and is not changed afterwards. Pointers to its entries therefore stay valid for the life
 * of the process, and provider handles keep them without owning them. The order of algorithms in
 * an entry is the order in which a handle enumerates them.
 */
#include "platform/crypt/Providers.h"

#include "platform/base/Text.h"
#include "platform/crypt/Ossl.h"

namespace platform::crypt {
namespace {

// The number is the digest length for hashes and the default key length for keys, in bits;
// defaultBits and the algorithm enumeration both report it.
constexpr ProviderAlg kMd5{CALG_MD5, 128, "MD5"};
constexpr ProviderAlg kSha1{CALG_SHA1, 160, "SHA-1"};
constexpr ProviderAlg kSha256{CALG_SHA_256, 256, "SHA-256"};
constexpr ProviderAlg kSha384{CALG_SHA_384, 384, "SHA-384"};
constexpr ProviderAlg kSha512{CALG_SHA_512, 512, "SHA-512"};
constexpr ProviderAlg kRsaSign{CALG_RSA_SIGN, 2048, "RSA_SIGN"};
constexpr ProviderAlg kRsaKeyx{CALG_RSA_KEYX, 2048, "RSA_KEYX"};
constexpr ProviderAlg kDss{CALG_DSS_SIGN, 1024, "DSA_SIGN"};
constexpr ProviderAlg kDes{CALG_DES, 56, "DES"};
constexpr ProviderAlg k3des112{CALG_3DES_112, 112, "3DES TWO KEY"};
constexpr ProviderAlg k3des{CALG_3DES, 168, "3DES"};
// RC2 is listed twice under one id because its default key length depends on the provider: 40 bits
// for the Base provider, 128 for the others that offer it.
constexpr ProviderAlg kRc2Base{CALG_RC2, 40, "RC2"};
constexpr ProviderAlg kRc2{CALG_RC2, 128, "RC2"};
constexpr ProviderAlg kAes128{CALG_AES_128, 128, "AES 128"};
constexpr ProviderAlg kAes192{CALG_AES_192, 192, "AES 192"};
constexpr ProviderAlg kAes256{CALG_AES_256, 256, "AES 256"};

// OpenSSL 3 keeps single DES and RC2 in its legacy provider, which may not be loaded. Triple DES
// is in the default one and needs no check.
bool needsLegacy(ALG_ID id) { return id == CALG_DES || id == CALG_RC2; }

// An algorithm that cannot be served is dropped from the entry, so supports says no and
// enumeration passes it by, rather than a later operation failing.
ProviderInfo make(const char16_t* name, DWORD type, bool smartCard, std::vector<ProviderAlg> algs) {
    ProviderInfo p{name, type, smartCard, {}};
    for (const auto& a : algs)
        if (!needsLegacy(a.id) || ossl::legacyAvailable()) p.algs.push_back(a);
    return p;
}

std::vector<ProviderInfo> buildTable() {
    const std::vector<ProviderAlg> enhanced{kRc2, kDes, k3des112, k3des, kSha1, kMd5, kRsaSign, kRsaKeyx};
    std::vector<ProviderAlg> aes = enhanced;
    aes.insert(aes.end(), {kAes128, kAes192, kAes256, kSha256, kSha384, kSha512});
    // Cards offer hashes and RSA only, with no symmetric ciphers.
    const std::vector<ProviderAlg> card{kSha1, kMd5, kSha256, kSha384, kSha512, kRsaSign, kRsaKeyx};
    std::vector<ProviderInfo> t;
    t.push_back(make(u"Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL, false,
                     {kRc2Base, kDes, kSha1, kMd5, kRsaSign, kRsaKeyx}));
    t.push_back(make(u"Microsoft Strong Cryptographic Provider", PROV_RSA_FULL, false, enhanced));
    t.push_back(make(u"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, false, enhanced));
    t.push_back(make(u"Microsoft RSA Signature Cryptographic Provider", PROV_RSA_SIG, false, {kSha1, kMd5, kRsaSign}));
    t.push_back(make(u"Microsoft RSA SChannel Cryptographic Provider", PROV_RSA_SCHANNEL, false, enhanced));
    t.push_back(make(u"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES, false, aes));
    t.push_back(make(u"Microsoft Base DSS Cryptographic Provider", PROV_DSS, false, {kSha1, kMd5, kDss}));
    for (const char16_t* name : {u"Microsoft Base Smart Card Crypto Provider", u"eToken Base Cryptographic Provider",
                                 u"ActivClient Cryptographic Service Provider",
                                 u"SafeSign Standard Cryptographic Service Provider", u"Gemalto Classic Card CSP"})
        t.push_back(make(name, PROV_RSA_FULL, true, card));
    return t;
}

}  // namespace

bool ProviderInfo::supports(ALG_ID alg) const {
    for (const auto& a : algs)
        if (a.id == alg) return true;
    return false;
}

// The first entry with the id decides. For CALG_RC2 the Base provider gives 40 and the Strong one
// 128, or 0 for both when the legacy algorithms are not available.
DWORD ProviderInfo::defaultBits(ALG_ID alg) const {
    for (const auto& a : algs)
        if (a.id == alg) return a.bits;
    return 0;
}

const std::vector<ProviderInfo>& providers() {
    // A function-local static is initialised once even when several threads arrive together. The
    // vector must not grow later, since that would move the entries others point to.
    static const std::vector<ProviderInfo> table = buildTable();
    return table;
}

const ProviderInfo* findProvider(std::u16string_view name) {
    for (const auto& p : providers())
        if (platform::u16icmp(p.name, name) == 0) return &p;
    return nullptr;
}

// Each name has to match an entry of buildTable, letter case aside, or the type ends up with no
// default. An RSA type added here must also join the list of RSA types in CryptAcquireContextW, or
// opening by provider name will refuse it.
const ProviderInfo* defaultProvider(DWORD type) {
    switch (type) {
    case PROV_RSA_FULL: return findProvider(u"Microsoft Strong Cryptographic Provider");
    case PROV_RSA_SIG: return findProvider(u"Microsoft RSA Signature Cryptographic Provider");
    case PROV_DSS: return findProvider(u"Microsoft Base DSS Cryptographic Provider");
    case PROV_RSA_SCHANNEL: return findProvider(u"Microsoft RSA SChannel Cryptographic Provider");
    case PROV_RSA_AES: return findProvider(u"Microsoft Enhanced RSA and AES Cryptographic Provider");
    default: return nullptr;
    }
}

}  // namespace platform::crypt
