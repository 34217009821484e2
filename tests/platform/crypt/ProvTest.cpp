/*
 * Exercises provider contexts: creating, opening and deleting key containers and their files, the
 * PIN prompt for card keys, contexts without a container, and the queries about a provider. The
 * flags given to acquire decide whether a container is created or opened; keys are then made or
 * used through the context. For the PIN tests, cardWithKey prepares a card container with a
 * signature key and signWith tries to sign, leaving the cause of a failure in the last error. The
 * prompt is installed without naming a context, so it is shared state between contexts.
 */
#include <sys/stat.h>

#include <cstring>

#include "platform/crypt/KeyContainers.h"
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

class ProvTest : public CryptTest {};

constexpr const char16_t* kCard = u"eToken Base Cryptographic Provider";

// One call that must fail, with the last error it must leave. A null provider means the default
// provider for the type.
struct AcquireCase {
    const char* name;
    const char16_t* container;
    const char16_t* provider;
    DWORD type;
    DWORD flags;
    DWORD error;
};

TEST_F(ProvTest, AcquireErrors) {
    // Both contexts are released at once, but their containers remain for the rows below: one made
    // by a software provider, one by the card provider.
    ASSERT_TRUE(acquire(u"exists", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
    ASSERT_TRUE(acquire(u"card", kCard, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    // Rows that are not about a missing container name one that exists, so that only the fault
    // under test can make them fail. Card and software providers do not see each other's
    // containers, nor does the machine scope see the user's.
    const AcquireCase cases[] = {
        {"missing container", u"missing", nullptr, PROV_RSA_AES, 0, NTE_BAD_KEYSET},
        {"unknown provider", u"exists", u"No Such Provider", PROV_RSA_FULL, 0, NTE_KEYSET_NOT_DEF},
        {"unknown type", u"exists", nullptr, 99, 0, NTE_PROV_TYPE_NOT_DEF},
        {"create existing", u"exists", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET, NTE_EXISTS},
        {"bad flags", u"exists", nullptr, PROV_RSA_AES, 0x1000, NTE_BAD_FLAGS},
        {"card container from software", u"card", nullptr, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
        {"software container from card", u"exists", kCard, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
        {"other scope", u"exists", nullptr, PROV_RSA_AES, CRYPT_MACHINE_KEYSET, NTE_BAD_KEYSET},
        {"delete missing", u"missing", nullptr, PROV_RSA_AES, CRYPT_DELETEKEYSET, NTE_BAD_KEYSET},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a non-null value shows that a failed call sets the handle to null instead
        // of leaving it untouched.
        HCRYPTPROV p = reinterpret_cast<HCRYPTPROV>(1);
        EXPECT_FALSE(CryptAcquireContextW(&p, c.container, c.provider, c.type, c.flags));
        EXPECT_EQ(platform::GetLastError(), c.error);
        EXPECT_EQ(p, nullptr);
    }
    // The container was created under PROV_RSA_AES, yet a software provider of another type opens
    // it too.
    EXPECT_TRUE(acquire(u"exists", u"Microsoft Strong Cryptographic Provider", PROV_RSA_FULL, 0));
}

TEST_F(ProvTest, CreateOpenDeleteAndDefaultContainer) {
    // A null name with CRYPT_NEWKEYSET creates the container that defaultContainerName() names, as
    // the next line shows by opening it.
    ASSERT_TRUE(acquire(nullptr, nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
    EXPECT_TRUE(acquire(defaultContainerName().c_str(), nullptr, PROV_RSA_AES, 0));
    {
        ProvPtr p = acquire(u"box", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET);
        HCRYPTKEY k = nullptr;
        // The upper 16 bits of the flags carry the key length, so 1024u << 16 asks for a 1024-bit
        // key.
        ASSERT_TRUE(CryptGenKey(p.get(), AT_SIGNATURE, (1024u << 16), &k));
        CryptDestroyKey(k);
    }
    const std::string folder = containerFolder(u"box", false);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits: the folder and the key file in
    // it are open to their owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder + "/key2.p8").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Deleting yields no context, so the call succeeds and still sets the handle to null; there is
    // nothing to release.
    HCRYPTPROV none = reinterpret_cast<HCRYPTPROV>(1);
    ASSERT_TRUE(CryptAcquireContextW(&none, u"box", nullptr, PROV_RSA_AES, CRYPT_DELETEKEYSET));
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(acquire(u"box", nullptr, PROV_RSA_AES, 0));
    EXPECT_EQ(platform::GetLastError(), NTE_BAD_KEYSET);
    EXPECT_NE(stat(folder.c_str(), &st), 0);
}

TEST_F(ProvTest, ContainerNamesCannotLeaveTheKeysFolder) {
    ASSERT_TRUE(acquire(u"../../escape", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET));
    const std::string folder = containerFolder(u"../../escape", false);
    // The odd name is accepted; what matters is the folder derived from it. Searching backwards
    // from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(folder.rfind(root_.path() + "/crypt/keys/CurrentUser/", 0), 0u);
    EXPECT_EQ(folder.find("/../"), std::string::npos);
}

// Signs a SHA-1 digest with the context's signature key; the last error tells why it failed.
bool signWith(HCRYPTPROV prov) {
    HCRYPTHASH h = nullptr;
    if (!CryptCreateHash(prov, CALG_SHA1, nullptr, 0, &h)) return false;
    // Takes over the handle, so every return below releases the hash.
    HashPtr hash(h);
    // 20 bytes is the length of a SHA-1 digest. It is set as the hash value directly, so no data
    // is hashed.
    const Bytes digest(20, 0x5A);
    if (!CryptSetHashParam(h, HP_HASHVAL, digest.data(), 20, 0)) return false;
    DWORD n = 0;
    if (!CryptSignHashW(h, AT_SIGNATURE, nullptr, 0, nullptr, &n)) return false;
    Bytes sig(n);
    return CryptSignHashW(h, AT_SIGNATURE, nullptr, 0, sig.data(), &n) != FALSE_;
}

// Works only for a name not yet in use, because it creates the container. The key outlives its
// handle and the returned context, so a caller may drop the result and open the container again.
// Returns null if either step fails.
ProvPtr cardWithKey(const char16_t* container) {
    ProvPtr p = acquire(container, kCard, PROV_RSA_FULL, CRYPT_NEWKEYSET);
    HCRYPTKEY k = nullptr;
    if (!p || !CryptGenKey(p.get(), AT_SIGNATURE, 1024u << 16, &k)) return nullptr;
    CryptDestroyKey(k);
    return p;
}

TEST_F(ProvTest, CardPinIsAskedAtTheFirstPrivateKeyUse) {
    ASSERT_TRUE(cardWithKey(u"card"));
    int asked = 0;
    bool enter = false;
    // The prompt holds asked and enter by reference, so the test changes its answer later just by
    // setting enter.
    setPinPrompt([&](const std::u16string& provider, const std::u16string& container) {
        ++asked;
        EXPECT_EQ(provider, kCard);
        EXPECT_EQ(container, u"card");
        return enter;
    });
    // Opening asks nothing; the cancel comes with the signature.
    ProvPtr p = acquire(u"card", kCard, PROV_RSA_FULL, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(signWith(p.get()));
    EXPECT_EQ(platform::GetLastError(), SCARD_W_CANCELLED_BY_USER);
    enter = true;
    // A cancel is not remembered: this signature asks again, the second prompt so far, and the one
    // after it asks nothing.
    EXPECT_TRUE(signWith(p.get()));
    EXPECT_TRUE(signWith(p.get()));
    EXPECT_EQ(asked, 2);   // entered once per context
    // The entry made for p does not carry over to another context on the same container, so q
    // brings the third prompt.
    ProvPtr q = acquire(u"card", kCard, PROV_RSA_FULL, 0);
    EXPECT_TRUE(signWith(q.get()));
    EXPECT_EQ(asked, 3);
}

TEST_F(ProvTest, CardKeyRefusesWithoutAPrompt) {
    ASSERT_TRUE(cardWithKey(u"card"));
    // No prompt installed, as in the product: never signs silently.
    ProvPtr p = acquire(u"card", kCard, PROV_RSA_FULL, 0);
    ASSERT_TRUE(p);
    EXPECT_FALSE(signWith(p.get()));
    EXPECT_EQ(platform::GetLastError(), NTE_SILENT_CONTEXT);
    // A silent context refuses even with a prompt installed.
    setPinPrompt([](const std::u16string&, const std::u16string&) { return true; });
    ProvPtr silent = acquire(u"card", kCard, PROV_RSA_FULL, CRYPT_SILENT);
    ASSERT_TRUE(silent);
    EXPECT_FALSE(signWith(silent.get()));
    EXPECT_EQ(platform::GetLastError(), NTE_SILENT_CONTEXT);
    // Software containers never ask.
    ProvPtr soft = acquire(u"soft", nullptr, PROV_RSA_AES, CRYPT_NEWKEYSET);
    HCRYPTKEY k = nullptr;
    ASSERT_TRUE(CryptGenKey(soft.get(), AT_SIGNATURE, 1024u << 16, &k));
    CryptDestroyKey(k);
    // With the prompt removed, a software key that needed one would fail here as the card key did
    // above.
    setPinPrompt({});
    EXPECT_TRUE(signWith(soft.get()));
}

TEST_F(ProvTest, VerifyContextKeysVanishOnRelease) {
    ProvPtr p = acquire(nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
    ASSERT_TRUE(p);
    HCRYPTKEY k = nullptr;
    // A new verify context holds no key. Once one is generated, the same call finds it, though no
    // container is listed.
    EXPECT_FALSE(CryptGetUserKey(p.get(), AT_KEYEXCHANGE, &k));
    EXPECT_EQ(platform::GetLastError(), NTE_NO_KEY);
    ASSERT_TRUE(CryptGenKey(p.get(), AT_KEYEXCHANGE, 1024u << 16, &k));
    CryptDestroyKey(k);
    ASSERT_TRUE(CryptGetUserKey(p.get(), AT_KEYEXCHANGE, &k));
    CryptDestroyKey(k);
    EXPECT_TRUE(listContainers(false).empty());
    // The first context is still open here, so the missing key shows that such contexts do not
    // share keys even while both live.
    ProvPtr q = acquire(nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
    EXPECT_FALSE(CryptGetUserKey(q.get(), AT_KEYEXCHANGE, &k));
}

TEST_F(ProvTest, EnumeratesAlgorithmsOfTheProvider) {
    // CRYPT_FIRST goes only with the first call; after that, flag 0 moves on from the position the
    // context keeps. The loop ends on a failed call, so the last error must confirm that the list
    // ran out.
    auto algsOf = [](HCRYPTPROV p) {
        std::vector<ALG_ID> ids;
        PROV_ENUMALGS rec;
        DWORD n = sizeof rec;
        DWORD flag = CRYPT_FIRST;
        while (CryptGetProvParam(p, PP_ENUMALGS, reinterpret_cast<BYTE*>(&rec), &n, flag)) {
            ids.push_back(rec.aiAlgid);
            EXPECT_EQ(std::strlen(rec.szName) + 1, rec.dwNameLen);
            flag = 0;
        }
        EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
        return ids;
    };
    ProvPtr aes = acquire(nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
    ProvPtr full = acquire(nullptr, u"Microsoft Enhanced Cryptographic Provider v1.0", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
    auto a = algsOf(aes.get());
    auto f = algsOf(full.get());
    EXPECT_NE(std::find(a.begin(), a.end(), CALG_SHA_256), a.end());
    EXPECT_EQ(std::find(f.begin(), f.end(), CALG_SHA_256), f.end());
    EXPECT_NE(std::find(f.begin(), f.end(), CALG_3DES), f.end());
    EXPECT_EQ(algsOf(aes.get()), a);   // CRYPT_FIRST starts over

    HCRYPTHASH h = nullptr;
    // Creating a hash agrees with the enumeration: the algorithm missing from this provider's list
    // is refused.
    EXPECT_FALSE(CryptCreateHash(full.get(), CALG_SHA_256, nullptr, 0, &h));
    EXPECT_EQ(platform::GetLastError(), NTE_BAD_ALGID);
}

TEST_F(ProvTest, DefaultProviderTwoCalls) {
    DWORD size = 0;
    ASSERT_TRUE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, CRYPT_MACHINE_DEFAULT, nullptr, &size));
    // The size is in bytes and a char16_t takes two, hence the half.
    std::u16string name(size / 2, u'\0');
    // Four bytes hold two characters, too few for the name. A separate variable keeps size intact
    // for the full call that follows.
    DWORD small = 4;
    EXPECT_FALSE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, CRYPT_MACHINE_DEFAULT, name.data(), &small));
    EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    ASSERT_TRUE(CryptGetDefaultProviderW(PROV_RSA_FULL, nullptr, CRYPT_MACHINE_DEFAULT, name.data(), &size));
    EXPECT_EQ(std::u16string(name.c_str()), u"Microsoft Strong Cryptographic Provider");
    char ansi[64];
    DWORD an = sizeof ansi;
    ASSERT_TRUE(CryptGetDefaultProviderA(PROV_RSA_FULL, nullptr, CRYPT_MACHINE_DEFAULT, ansi, &an));
    EXPECT_STREQ(ansi, "Microsoft Strong Cryptographic Provider");
}

TEST_F(ProvTest, RandomMixesInItsSeed) {
    ProvPtr p = acquire(nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
    // Both buffers go in all zero, so the two calls get the same input and must still give
    // different bytes.
    BYTE a[32] = {}, b[32] = {};
    ASSERT_TRUE(CryptGenRandom(p.get(), sizeof a, a));
    ASSERT_TRUE(CryptGenRandom(p.get(), sizeof b, b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_TRUE(CryptGenRandom(p.get(), 0, nullptr));
}

}  // namespace
}  // namespace cryptest
