// Listing with the bridge's criteria over certificates put into "MY" with meridane-certimport.
#include <list>
#include <stdexcept>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/cryptocapi/CAPIIdListingImpl.h"
#include "common/lib/framework/profile/Conv.h"
#include "platform/crypt/Cert.h"
#include "platform/crypt/Prov.h"
#include "platform/crypt/Store.h"
#include "platform/crypt/StoreFile.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
using Korvath::CryptoManager::CryptoManager;
namespace pc = platform::crypt;

// Tests fill the store through add(), then compare the common names that subjects() reads back.
// Those names come in listing order, so the expected vectors check order as well as membership.
class ListingTest : public CryptoTest {
protected:
    SmartPtr<IIdListing> listing() {
        auto manager = CryptoManager::getInstance(SmartPtr<IProfileReader>());
        return SmartPtr<IIdListing>::dynamic_from(manager->getService(kIdListing));
    }
    std::vector<std::string> subjects(const SearchCriteria& criteria) {
        std::list<SmartPtr<IDigitalId>> ids;
        listing()->listId(criteria, ids);
        std::vector<std::string> out;
        for (auto& id : ids) {
            const ByteBuffer der = id->getCertificate();
            const unsigned char* p = der.data();
            // d2i_X509 moves the pointer it is given, hence the separate p instead of the buffer's
            // own pointer. The Cert wrapper takes ownership of the parsed object.
            ts::Cert cert(d2i_X509(nullptr, &p, der.size()));
            // Zeroed so that a certificate without a common name gives an empty string; OpenSSL
            // cuts a longer name to 127 characters plus the terminator.
            char cn[128] = {};
            X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
            out.push_back(cn);
        }
        return out;
    }
    // The criteria most tests start from. Key usage 2 asks for nonRepudiation, as the first test
    // shows, and the mask contains 0x200, which makes an unknown revocation state acceptable.
    static SearchCriteria bridgeCriteria() {
        SearchCriteria c;
        c.keyUsageFlags = 2;
        c.ignoreMask = 0xf0200;
        return c;
    }
    // Creates a certificate and imports it, with its key unless withKey is false. The serial also
    // names the key container, so serial 50 goes into "c50"; two certificates in one test
    // therefore need different serials.
    ts::Identity add(const char* cn, long serial, const std::string& keyUsage, bool withKey = true,
                     const std::vector<std::pair<std::string, std::string>>& extensions = {}, long notAfter = 86400) {
        ts::CertSpec spec(std::vector<std::pair<std::string, std::string>>{{"CN", cn}}, serial);
        spec.keyUsage = keyUsage;
        spec.extensions = extensions;
        spec.notAfterOffset = notAfter;
        // For an expired certificate the start moves back too, to keep it before the end: with
        // notAfter at -86400 the validity runs from two days ago until one day ago.
        if (notAfter < 0) spec.notBeforeOffset = notAfter - 86400;
        ts::Identity id = makeIdentity(spec);
        import(id.cert.get(), withKey ? id.key.get() : nullptr,
               withKey ? "--no-chain --container c" + std::to_string(serial) : std::string("--no-chain"));
        return id;
    }
};

TEST_F(ListingTest, BridgeCriteriaKeepTheUsersSigningCertificates) {
    // Each certificate stands for one outcome under flag 2. DigSigOnly and Encipher lack
    // nonRepudiation and drop out, while NoKeyUsage stays because an absent extension restricts
    // nothing.
    add("NonRep", 10, "critical,nonRepudiation");
    add("DigSigNonRep", 11, "critical,digitalSignature,nonRepudiation");
    add("DigSigOnly", 12, "critical,digitalSignature");
    add("NoKeyUsage", 13, "");
    add("Expired", 14, "critical,nonRepudiation", true, {}, -86400);
    add("NoKey", 15, "critical,nonRepudiation", false);
    add("Encipher", 16, "critical,keyEncipherment");
    const auto got = subjects(bridgeCriteria());
    // No validation pointer: expiry is not the listing's business; no key reference, no listing.
    EXPECT_EQ(got, (std::vector<std::string>{"NonRep", "DigSigNonRep", "NoKeyUsage", "Expired"}));
    // The rejection must also leave a trace. The text is compared whole, so a change to the
    // message's wording, spacing or line end fails here.
    bool traced = false;
    for (const auto& [level, text] : capiLines())
        traced |= text == "| FW CAPI | _keyUsageMatch returned [false] for certificate [CN=Encipher].  sc.keyUsageFlags = 2.\n";
    EXPECT_TRUE(traced);
    SearchCriteria all;
    // Seven certificates were added and six come back: NoKey stays out even when the criteria ask
    // for nothing.
    EXPECT_EQ(subjects(all).size(), 6u);
    SearchCriteria both;
    // Value 3 asks for both usages together, and a certificate needs all requested bits. NonRep
    // and DigSigOnly each have one of the two and are left out.
    both.keyUsageFlags = 3;
    EXPECT_EQ(subjects(both), (std::vector<std::string>{"DigSigNonRep", "NoKeyUsage"}));
}

TEST_F(ListingTest, DamagedKeyPropertySkipsOnlyThatCertificate) {
    add("First", 20, "critical,nonRepudiation");
    ts::Identity damaged = add("Damaged", 21, "critical,nonRepudiation");
    add("Last", 22, "critical,nonRepudiation");
    // The store file on disk holds an unreadable key-provider property for the middle certificate.
    const auto folder = pc::systemStoreFolder(u"MY", false);
    // These are ASSERTs because the next lines dereference the results.
    ASSERT_TRUE(folder);
    auto certs = pc::readStoreFolder(*folder);
    ASSERT_TRUE(certs);
    // The encoded certificate is the key for finding the right entry, so the search does not
    // depend on the order in which the folder is read.
    const ts::Bytes der = ts::der(damaged.cert.get());
    bool found = false;
    for (auto& c : *certs) {
        if (c.der != der) continue;
        c.props[pc::CERT_KEY_PROV_INFO_PROP_ID] = {0x01, 0x02, 0x03};
        found = true;
    }
    // Shows that the damage was really applied, so that a wrong listing below cannot be blamed on
    // the set-up.
    ASSERT_TRUE(found);
    ASSERT_TRUE(pc::writeStoreFolder(*folder, *certs));
    // The damaged entry was imported between two sound ones. Last can appear only if the loop goes
    // on after the failure.
    EXPECT_EQ(subjects(bridgeCriteria()), (std::vector<std::string>{"First", "Last"}));
    bool traced = false;
    for (const auto& [level, text] : capiLines()) traced |= level == 16 && text.find("skipped") != std::string::npos;
    EXPECT_TRUE(traced);
}

TEST_F(ListingTest, NameIssuerAndPolicyFilters) {
    add("Alpha", 30, "", true, {{"certificatePolicies", "1.2.3.4"}});
    add("Beta", 31, "", true, {{"certificatePolicies", "1.2.3, 1.5"}});
    SearchCriteria c;
    // The subject is matched on part of the name: "CN=Al" is enough to find Alpha and does not fit
    // Beta.
    c.subject = u"CN=Al";
    EXPECT_EQ(subjects(c), (std::vector<std::string>{"Alpha"}));
    c = SearchCriteria();
    // Bit 0x8 switches the policy filter on. Beta lists two policies and passes because one of
    // them equals the requested identifier.
    c.extFlags = 0x8;
    c.policy = u"1.2.3";   // a whole identifier: 1.2.3.4 is another policy
    EXPECT_EQ(subjects(c), (std::vector<std::string>{"Beta"}));
    // The policy text is still set, but without the bit it is ignored and both certificates
    // return.
    c.extFlags = 0;
    EXPECT_EQ(subjects(c).size(), 2u);
    c = SearchCriteria();
    c.issuer = u"Test Intermediate";
    // The issuer text stays the same for both checks below; only the flags change, and with them
    // the result goes from no certificates to two.
    c.extFlags = 0x2;
    EXPECT_TRUE(subjects(c).empty());
    c.extFlags = 0x3;   // 0x1 wins
    EXPECT_EQ(subjects(c).size(), 2u);
}

TEST_F(ListingTest, AnExtensionThatDoesNotDecodeLeavesTheCertificateOut) {
    // A NULL where each supported extension's structure belongs; the listing reads only the key usage,
    // yet a certificate the decoder refuses is never offered.
    const struct {
        const char* cn;
        const char* extension;
    } damaged[] = {{"BadUsage", "keyUsage"},
                   {"BadCdp", "crlDistributionPoints"},
                   {"BadAia", "authorityInfoAccess"},
                   {"BadPolicies", "certificatePolicies"}};
    // Serials run from 70 to 73 for the damaged certificates and 74 for Sound, which keeps their
    // key containers apart.
    long serial = 70;
    for (const auto& d : damaged) add(d.cn, serial++, "", true, {{d.extension, "DER:0500"}});
    // Sound carries well-formed versions of the same kinds of extension, so their mere presence
    // cannot be what excludes the others.
    add("Sound", serial, "critical,nonRepudiation", true,
        {{"crlDistributionPoints", "URI:http://127.0.0.1/a.crl"}, {"certificatePolicies", "1.2.3.4"}});
    EXPECT_EQ(subjects(bridgeCriteria()), (std::vector<std::string>{"Sound"}));
    for (const auto& d : damaged) {
        // The expected text has the line break before the final full stop; the comparison is
        // exact, so that order matters.
        const std::string line = std::string("| FW CAPI | Cannot decode certificate [CN=") + d.cn + "]\n.";
        bool traced = false;
        for (const auto& [level, text] : capiLines()) traced |= text == line;
        EXPECT_TRUE(traced) << d.cn;
    }
}

// A validation service whose verdict the test chooses.
class FixedValidation : public ICertValidation {
public:
    // The two failure switches stand for different exceptions: fail throws one of the framework's
    // own, foreign a standard library one. foreign is tested first and wins if both are set.
    explicit FixedValidation(int expired, bool fail = false, bool foreign = false)
        : expired_(expired), fail_(fail), foreign_(foreign) {}
    void setProfile(SmartPtr<IProfileReader>) override {}
    CertValidationStatus validateCert(const ByteBuffer&, const DateTime&) override {
        if (foreign_) throw std::runtime_error("not the framework's");
        if (fail_) throw NotImplementedException(u"test", u"test", u"test", 0, u"test");
        CertValidationStatus s;
        s.expired = expired_;
        // Revocation is reported as unknown in each verdict, so a certificate passes only when the
        // criteria's mask tolerates that.
        s.revoked = 2;
        return s;
    }
    // Forwards to validateCert, so the chosen verdict applies whichever of the two entry points
    // the listing calls.
    CertValidationStatus validateCertForSigning(const ByteBuffer& c, const DateTime& t, int32_t) override {
        return validateCert(c, t);
    }

private:
    int expired_;
    bool fail_;
    bool foreign_;
};

TEST_F(ListingTest, ValidationPointerAndMask) {
    add("Valid", 40, "critical,nonRepudiation");
    SearchCriteria c = bridgeCriteria();
    c.validation = SmartPtr<ICertValidation>(new FixedValidation(0));
    EXPECT_EQ(subjects(c).size(), 1u);   // revoked unknown is masked by 0x200
    // With the mask cleared, the same verdict (expired 0, revoked 2) now removes the certificate.
    c.ignoreMask = 0;
    EXPECT_TRUE(subjects(c).empty());
    // The mask goes back first, which leaves expired = 1 as the reason for the next empty result.
    c.ignoreMask = 0xf0200;
    c.validation = SmartPtr<ICertValidation>(new FixedValidation(1));
    EXPECT_TRUE(subjects(c).empty());
    // A framework exception from the validation service costs the certificate its place, but
    // listId itself returns normally.
    c.validation = SmartPtr<ICertValidation>(new FixedValidation(0, true));
    EXPECT_TRUE(subjects(c).empty());
}

TEST_F(ListingTest, AThrowInTheLoopReleasesTheCertificateItHeld) {
    // The leak checker of the sanitizer build sees a context left behind.
    add("Valid", 41, "critical,nonRepudiation");
    SearchCriteria c = bridgeCriteria();
    c.validation = SmartPtr<ICertValidation>(new FixedValidation(0, false, true));
    std::list<SmartPtr<IDigitalId>> ids;
    // An exception that is not the framework's passes out of listId to the caller, unlike the
    // framework exception in the test above.
    EXPECT_THROW(listing()->listId(c, ids), std::runtime_error);
}

TEST_F(ListingTest, EmptyStoreClearsTheListAndStoreNamesAreExact) {
    // The list starts with one element. Nothing has been imported, so an empty list afterwards
    // proves that listId clears what the caller passed in.
    std::list<SmartPtr<IDigitalId>> ids{SmartPtr<IDigitalId>(new CAPIDigitalId())};
    listing()->listId(SearchCriteria(), ids);
    EXPECT_TRUE(ids.empty());
    // The store name is not a parameter of listId, so the test goes down to the implementation
    // class to choose one.
    auto impl = SmartPtr<CAPIIdListingImpl>::dynamic_from(listing());
    ASSERT_TRUE(impl);
    // Names are compared with case: "My" is refused although "MY" is the store the other tests
    // fill.
    EXPECT_THROW(impl->_listIdFromSystemStore(SearchCriteria(), u"My", ids), InvalidArgumentException);
    EXPECT_NO_THROW(impl->_listIdFromSystemStore(SearchCriteria(), u"CA", ids));
}

TEST_F(ListingTest, DescribesTheKeyForOpening) {
    ts::Identity id = add("Described", 50, "critical,nonRepudiation");
    std::list<SmartPtr<IDigitalId>> ids;
    listing()->listId(bridgeCriteria(), ids);
    // An ASSERT, because front() on an empty list is undefined behaviour.
    ASSERT_EQ(ids.size(), 1u);
    auto props = ids.front()->getPrivateInfo()->getProperties();
    String container;
    Korvath::Profile::Conv::get(*props, u"private/container", container, false, String());
    // add() named the container after the serial, 50.
    EXPECT_EQ(ansiOf(container), "c50");
    int32_t keySpec = 0;
    // The fallback is 0, so the value 1 checked next can only come from the property itself.
    Korvath::Profile::Conv::get(*props, u"private/keytype", keySpec, 0);
    EXPECT_EQ(keySpec, 1);
    EXPECT_EQ(ids.front()->getPrivateInfo()->getKind(), 1);
}

TEST_F(ListingTest, BaseProviderIsDescribedAsTheMachineDefault) {
    // add() has no parameter for the provider, so this identity is made and imported by hand.
    ts::Identity id = makeIdentity(ts::CertSpec(std::vector<std::pair<std::string, std::string>>{{"CN", "Base"}}, 60));
    import(id.cert.get(), id.key.get(), "--no-chain --container base --provider 'Microsoft Base Cryptographic Provider v1.0'");
    std::list<SmartPtr<IDigitalId>> ids;
    listing()->listId(bridgeCriteria(), ids);
    ASSERT_EQ(ids.size(), 1u);
    String provider;
    Korvath::Profile::Conv::get(*ids.front()->getPrivateInfo()->getProperties(), u"private/provname", provider, false, String());
    // The usual two-step query: the first call has no buffer and only reports the size, the second
    // fills a buffer of that size.
    platform::DWORD size = 0;
    ASSERT_TRUE(pc::CryptGetDefaultProviderW(pc::PROV_RSA_FULL, nullptr, pc::CRYPT_MACHINE_DEFAULT, nullptr, &size));
    // The size is in bytes and a UTF-16 unit takes two, hence the division. The count includes the
    // terminator.
    std::u16string expected(size / 2, u'\0');
    ASSERT_TRUE(pc::CryptGetDefaultProviderW(pc::PROV_RSA_FULL, nullptr, pc::CRYPT_MACHINE_DEFAULT, expected.data(), &size));
    // c_str() ends the text at the terminator, which the string would otherwise contain as an
    // extra character.
    EXPECT_EQ(ansiOf(provider), ansiOf(String(expected.c_str())));
    // And the key opens and signs through that description.
    auto module = ids.front()->getPrivateInfo()->createModule(derOf(id.cert.get()));
    auto gen = SmartPtr<ISigGeneration>::dynamic_from(module->getService(kSigGeneration));
    gen->sigGenInit(SigParams(5, 0));
    // The signer receives a finished SHA-256 digest, not the text, and the check below hands
    // OpenSSL the same digest.
    gen->sigGenUpdate(Digest(sha256("base")));
    ByteBuffer sig;
    gen->getSignature(sig);
    // Verifying against the certificate's public key proves that the description led to the
    // matching private key, not just to some key.
    EXPECT_TRUE(opensslVerifies(id.cert.get(), "SHA256", sha256("base"), sig));
}

}  // namespace
}  // namespace cryptotest
