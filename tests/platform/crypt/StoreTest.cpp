/*
 * Exercises certificate stores in memory and on disk: adding under the different dispositions,
 * searching, deleting, read-only opening, and the encoding of the store file. Persistence is shown
 * by closing a store at the end of an inner block and looking through a new opening. Context
 * ownership runs through all of it: find and enumerate calls release the context passed in as the
 * previous one and return another that the caller must free. The raw pointers here follow that
 * rule, while smart pointers hold the results that no later call takes over.
 */
#include <sys/stat.h>

#include "platform/crypt/Import.h"
#include "platform/crypt/NameText.h"
#include "platform/crypt/StoreFile.h"
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

class StoreTest : public CryptTest {
protected:
    // The default disposition adds without looking for a copy already there. A failed assertion
    // leaves only this helper, so the calling test carries on, marked as failed.
    void add(HCERTSTORE store, X509* x, DWORD disposition = CERT_STORE_ADD_ALWAYS) {
        CertPtr c = context(x);
        ASSERT_TRUE(CertAddCertificateContextToStore(store, c.get(), disposition, nullptr));
    }
    // Lists display names in the order in which the store enumerates them, which lets tests check
    // order and content in one comparison.
    static std::vector<std::u16string> subjects(HCERTSTORE store) {
        std::vector<std::u16string> out;
        PCCERT_CONTEXT c = nullptr;
        // Each call frees the context from the round before, and the last returns null, so nothing
        // is left to free. Leaving the loop early would leak c.
        while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
            char16_t buf[128];
            CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, 128);
            out.push_back(buf);
        }
        return out;
    }
};

TEST_F(StoreTest, SystemStorePersistsInOrderWithProperties) {
    {
        StorePtr my = systemStore(u"MY");
        ASSERT_TRUE(my);
        add(my.get(), pki().user.cert.get());
        add(my.get(), pki().signer.cert.get());
        CertPtr c = context(pki().user.cert.get());
        // CERT_FIND_EXISTING returns the store's own copy of the certificate. The friendly name
        // has to be set on that one; c is a separate context that belongs to no store.
        PCCERT_CONTEXT found = CertFindCertificateInStore(my.get(), kDefaultEncoding, 0, CERT_FIND_EXISTING, c.get(), nullptr);
        ASSERT_NE(found, nullptr);
        ASSERT_TRUE(setFriendlyName(found, u"Mine"));
        CertFreeCertificateContext(found);
    }
    // Another opening, under another spelling of the name, sees the same store.
    StorePtr again = systemStore(u"My");
    // The order is that of adding, not sorted by name.
    EXPECT_EQ(subjects(again.get()), (std::vector<std::u16string>{u"Test User", u"Test Signer"}));
    CertPtr c = context(pki().user.cert.get());
    CertPtr found(CertFindCertificateInStore(again.get(), kDefaultEncoding, 0, CERT_FIND_EXISTING, c.get(), nullptr));
    ASSERT_TRUE(found);
    EXPECT_EQ(getFriendlyName(found.get()), u"Mine");
    EXPECT_EQ(getFriendlyName(c.get()), u"");   // the standalone copy has none

    struct stat st {};
    // The folder carries the upper-case name although the second opening asked for "My", so both
    // spellings lead to one file.
    ASSERT_EQ(stat((root_.path() + "/crypt/stores/CurrentUser/MY/certs.bin").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, ScopesAndNamesAreSeparate) {
    StorePtr user = systemStore(u"CA");
    add(user.get(), pki().intermediate.cert.get());
    // The same name in the machine scope. The _A provider takes the name as narrow characters,
    // which is why "CA" has no u prefix here.
    StorePtr machine(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, kDefaultEncoding, nullptr,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, "CA"));
    ASSERT_TRUE(machine);
    EXPECT_TRUE(subjects(machine.get()).empty());
    StorePtr root(CertOpenSystemStoreA(nullptr, "ROOT"));
    EXPECT_TRUE(subjects(root.get()).empty());
    // A store's name becomes a folder name on disk, so separators, a leading dot and an empty name
    // are refused before they can form a path.
    for (const char16_t* bad : {u"../MY", u"", u".hidden", u"a/b"}) {
        EXPECT_FALSE(systemStore(bad)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
        EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(platform::E_INVALIDARG));
    }
}

TEST_F(StoreTest, ReadOnlyStoreRefusesChanges) {
    // Nothing has been added to "MY" in this test, so this also shows that a read-only opening of
    // an empty store succeeds.
    StorePtr ro(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, kDefaultEncoding, nullptr, CERT_STORE_READONLY_FLAG, u"MY"));
    ASSERT_TRUE(ro);
    CertPtr c = context(pki().user.cert.get());
    EXPECT_FALSE(CertAddCertificateContextToStore(ro.get(), c.get(), CERT_STORE_ADD_ALWAYS, nullptr));
    // This is the HRESULT form of access denied.
    EXPECT_EQ(platform::GetLastError(), 0x80070005u);
}

TEST_F(StoreTest, FindKinds) {
    StorePtr mem(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
    // The order of adding matters below: the issuer search meets the user's certificate before the
    // signer's.
    add(mem.get(), pki().root.cert.get());
    add(mem.get(), pki().intermediate.cert.get());
    add(mem.get(), pki().user.cert.get());
    add(mem.get(), pki().signer.cert.get());
    CertPtr user = context(pki().user.cert.get());

    // Looking for the user's issuer name among the subjects must lead to the intermediate.
    CertPtr bySubject(CertFindCertificateInStore(mem.get(), kDefaultEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                                 &user->info->issuer, nullptr));
    ASSERT_TRUE(bySubject);
    EXPECT_EQ(bySubject->info->subject, user->info->issuer);

    // Two certificates carry the intermediate as issuer; the second search goes on after the first.
    PCCERT_CONTEXT first = CertFindCertificateInStore(mem.get(), kDefaultEncoding, 0, CERT_FIND_ISSUER_NAME,
                                                      &user->info->issuer, nullptr);
    ASSERT_NE(first, nullptr);
    // Passing first makes the search go on behind it and releases it, so first must not be used or
    // freed after this call. The last search does the same with second, and its null result leaves
    // nothing to free.
    PCCERT_CONTEXT second = CertFindCertificateInStore(mem.get(), kDefaultEncoding, 0, CERT_FIND_ISSUER_NAME,
                                                       &user->info->issuer, first);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->info->serialNumber, user->info->serialNumber);
    EXPECT_EQ(CertFindCertificateInStore(mem.get(), kDefaultEncoding, 0, CERT_FIND_ISSUER_NAME, &user->info->issuer,
                                         second), nullptr);
    EXPECT_EQ(platform::GetLastError(), CRYPT_E_NOT_FOUND);

    // This lookup goes by the issuer and serial number in the info, not by the encoded bytes.
    CertPtr bySerial(CertGetSubjectCertificateFromStore(mem.get(), kDefaultEncoding, user->info));
    ASSERT_TRUE(bySerial);
    EXPECT_EQ(bySerial->encodedSize, user->encodedSize);

    // The text is in lower case while the certificate says "Test Signer", so the search has to
    // ignore case.
    CertPtr byText(CertFindCertificateInStore(mem.get(), kDefaultEncoding, 0, CERT_FIND_SUBJECT_STR_W, u"test signer", nullptr));
    ASSERT_TRUE(byText);

    // The flags go in as the checks to make and come back with those that failed, so 0 afterwards
    // means that signature and validity period both passed.
    DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
    CertPtr issuer(CertGetIssuerCertificateFromStore(mem.get(), user.get(), nullptr, &flags));
    ASSERT_TRUE(issuer);
    EXPECT_EQ(issuer->info->subject, user->info->issuer);
    EXPECT_EQ(flags, 0u);
}

// One certificate is in the store and another version of it is added. Success and replacement are
// separate outcomes: CERT_STORE_ADD_USE_EXISTING reports success and still keeps the old copy.
struct AddCase {
    const char* name;
    DWORD disposition;
    long existingOffset;   // notBefore of the copy already in the store, seconds from now
    long addedOffset;
    bool succeeds;
    bool replaced;
};

TEST_F(StoreTest, AddDispositions) {
    // An offset closer to zero is the later start: with -100 in the store and -50 added, the added
    // copy is the newer one. Equal offsets do not count as newer.
    const AddCase cases[] = {
        {"new on existing", CERT_STORE_ADD_NEW, -100, -50, false, false},
        {"newer with a newer copy", CERT_STORE_ADD_NEWER, -100, -50, true, true},
        {"newer with an older copy", CERT_STORE_ADD_NEWER, -50, -100, false, false},
        {"newer with the same copy", CERT_STORE_ADD_NEWER, -100, -100, false, false},
        {"replace", CERT_STORE_ADD_REPLACE_EXISTING, -50, -100, true, true},
        {"use existing", CERT_STORE_ADD_USE_EXISTING, -50, -100, true, false},
    };
    auto key = ts::makeRsaKey(1024);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        StorePtr mem(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
        // Both certificates come from this one spec and one key, and only the start of validity
        // changes between them, so the store takes them for the same certificate.
        ts::CertSpec spec{{{"CN", "Same"}}, 7};
        spec.notBeforeOffset = k.existingOffset;
        auto existing = ts::makeCert(spec, key.get(), nullptr, key.get());
        spec.notBeforeOffset = k.addedOffset;
        auto added = ts::makeCert(spec, key.get(), nullptr, key.get());
        add(mem.get(), existing.get());
        CertPtr a = context(added.get());
        PCCERT_CONTEXT out = nullptr;
        EXPECT_EQ(CertAddCertificateContextToStore(mem.get(), a.get(), k.disposition, &out) != 0, k.succeeds);
        if (!k.succeeds) {
            EXPECT_EQ(platform::GetLastError(), CRYPT_E_EXISTS);
        }
        // After a refused add out may still be null, which the free call accepts.
        CertFreeCertificateContext(out);
        PCCERT_CONTEXT only = CertEnumCertificatesInStore(mem.get(), nullptr);
        ASSERT_NE(only, nullptr);
        const Bytes want = ts::der(k.replaced ? added.get() : existing.get());
        // Compared by content before the next enumeration, because that call releases only.
        EXPECT_EQ(Bytes(only->encoded, only->encoded + only->encodedSize), want);
        EXPECT_EQ(CertEnumCertificatesInStore(mem.get(), only), nullptr);   // still one copy
    }
}

TEST_F(StoreTest, DeleteRemovesFromDisk) {
    {
        StorePtr my = systemStore(u"MY");
        add(my.get(), pki().user.cert.get());
        add(my.get(), pki().signer.cert.get());
        CertPtr c = context(pki().user.cert.get());
        PCCERT_CONTEXT found = CertFindCertificateInStore(my.get(), kDefaultEncoding, 0, CERT_FIND_EXISTING, c.get(), nullptr);
        // The delete call frees the context it is given, whether or not it succeeds, so found is
        // neither wrapped nor freed here.
        ASSERT_TRUE(CertDeleteCertificateFromStore(found));
    }
    StorePtr my = systemStore(u"MY");
    EXPECT_EQ(subjects(my.get()), std::vector<std::u16string>{u"Test Signer"});
}

TEST_F(StoreTest, ContextsOutliveTheirStore) {
    StorePtr mem(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
    add(mem.get(), pki().user.cert.get());
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(mem.get(), nullptr);
    // release() gives up the smart pointer's claim so that the store is not closed twice. The
    // force flag closes it although c is still open, and c must stay readable until it is freed
    // below.
    CertCloseStore(mem.release(), CERT_CLOSE_STORE_FORCE_FLAG);
    ASSERT_NE(c, nullptr);
    EXPECT_GT(c->info->serialNumber.size(), 0u);
    CertFreeCertificateContext(c);
}

TEST(StoreFile, DamagedFilesAreRecognised) {
    // One certificate with a property under id 11 and one without any, so that both shapes go
    // through the encoding.
    std::vector<StoredCert> certs{{Bytes{1, 2, 3}, {{11, Bytes{4, 5}}}}, {Bytes{6}, {}}};
    const std::string bytes = encodeStoreFile(certs);
    auto back = decodeStoreFile(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].props.at(11), (Bytes{4, 5}));
    // The content has to fill the file exactly: one byte missing is refused, and so is one byte
    // too many.
    EXPECT_FALSE(decodeStoreFile(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(decodeStoreFile(bytes + "x"));
    EXPECT_FALSE(decodeStoreFile("NOTASTORE"));
}

}  // namespace
}  // namespace cryptest
