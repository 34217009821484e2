// CRL contexts, CRLs in stores, and the scope, time and entry checks.
#include <openssl/err.h>

#include "platform/crypt/CrlFetch.h"
#include "platform/crypt/CrlScope.h"
#include "tests/platform/crypt/ChainTestUtil.h"
#include "tests/support/pki/CertBuilder.h"

namespace chaintest {
namespace {

// GoogleTest builds this fixture anew for each test, so every test works in its own platform root
// with its own PKI and none sees the stores or CRLs of another. The root is declared first, so it
// is set up before the PKI and torn down after it.
class CrlTest : public ::testing::Test {
protected:
    ts::ScopedPlatformRoot root_;
    pki::TestPki pki_;
    // Copied from pki_, so it has to stay declared after it: members are initialised in
    // declaration order. The tests give times as offsets from this one value, so a slow run does
    // not shift the boundaries.
    int64_t now = pki_.now;
    // Signs with the intermediate's own key, valid from an hour ago until seven days ahead.
    // Without entries the result is a genuine list that revokes nothing. Two calls differ only in
    // their entries, never in their dates.
    pki::Bytes intermediateCrl(std::vector<CrlEntrySpec> entries = {}) {
        CrlBuild b;
        b.entries = std::move(entries);
        b.thisUpdate = now - 3600;
        b.nextUpdate = now + 7 * pki::TestPki::kDay;
        return buildCrl(b, pki_.intermediate.cert, pki_.intermediate.key);
    }
};

TEST_F(CrlTest, ParsesFieldsAndRefusesOtherData) {
    auto crl = crlContext(intermediateCrl({{pki::serialOf(pki_.revoked.cert.get()), 1}}));
    ASSERT_TRUE(crl);
    auto inter = context(pki_.intermediate.cert);
    EXPECT_EQ(crl->info->issuer, inter->info->subject);
    EXPECT_EQ(crl->info->version, 1u);
    ASSERT_EQ(crl->info->entries.size(), 1u);
    // DER writes the serial 0x1005 high byte first, while the parsed record holds the low byte
    // first. Code that compares it with raw DER bytes has to reverse one side.
    EXPECT_EQ(crl->info->entries[0].serialNumber, (Bytes{0x05, 0x10}));   // little-endian
    EXPECT_EQ(platform::fileTimeToTicks(crl->info->thisUpdate), platform::unixSecondsToTicks1601(now - 3600));

    auto certDer = pki::certDer(pki_.user.cert.get());
    // A certificate is well-formed DER as well, so it gets past a check of tags and lengths at the
    // outer level; the refusal has to come from the structure inside.
    EXPECT_EQ(CertCreateCRLContext(kDefaultEncoding, certDer.data(), static_cast<DWORD>(certDer.size())), nullptr);
    EXPECT_EQ(platform::GetLastError(), CRYPT_E_ASN1_BADTAG);
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
    EXPECT_FALSE(addCrl(store.get(), certDer));
    // A refused add must leave nothing behind in the store.
    EXPECT_EQ(crlCount(store.get()), 0u);
}

TEST_F(CrlTest, HostileBytesAreRefusedWithoutACrash) {
    const auto good = intermediateCrl({{pki::serialOf(pki_.revoked.cert.get()), 1}});
    pki::Bytes deep;
    // Each pair opens a SEQUENCE of indefinite length inside the one before, and none is ever
    // closed. That makes 20000 levels in 40000 bytes, enough to exhaust the stack of a parser that
    // recurses without a limit.
    for (int i = 0; i < 20000; ++i) deep.insert(deep.end(), {0x30, 0x80});
    // The CRL itself stays valid; only the extra byte after its outer SEQUENCE is wrong. The
    // parser must therefore compare the length it consumed with the length it was given.
    pki::Bytes trailing = good;
    trailing.push_back(0x00);
    struct Case { const char* name; pki::Bytes bytes; };
    // In the second case 0x84 announces four length bytes, which claim 2147483647 bytes of content
    // where two follow. In the third, 0x82 0x01 0x00 claims 256 bytes where two follow. Adding
    // such a length to a pointer or an offset before checking it could wrap or run past the
    // buffer.
    std::vector<Case> cases = {
        {"empty", {}},
        {"huge length", {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x30, 0x00}},
        {"length past the end", {0x30, 0x82, 0x01, 0x00, 0x30, 0x00}},
        {"deep nesting", deep},
        {"trailing bytes", trailing},
    };
    // Prefixes of 1, 8, 15 and so on bytes, each shorter than the whole, so that the cut falls
    // inside headers as well as inside values.
    for (size_t cut = 1; cut < good.size(); cut += 7) cases.push_back({"truncated", pki::Bytes(good.begin(), good.begin() + cut)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the empty case data() may be null, so a null pointer with length zero has to be
        // refused like any other bad input.
        EXPECT_EQ(CertCreateCRLContext(kDefaultEncoding, c.bytes.data(), static_cast<DWORD>(c.bytes.size())), nullptr);
    }

    // An issuing distribution point that does not decode: the CRL reads, but covers no certificate.
    const pki::Bytes badIdps[] = {{0x30, 0x02, 0x83, 0x05}, {0x30, 0x03, 0x83, 0x01}, {0x04, 0x00}};
    // The first holds a field that claims five bytes with none left, the second a SEQUENCE that
    // claims three bytes where two follow, and the third is an OCTET STRING in place of the
    // SEQUENCE.
    for (const auto& idp : badIdps) {
        CrlBuild b;
        b.thisUpdate = now - 3600;
        b.rawIdp = idp;
        auto crl = crlContext(buildCrl(b, pki_.intermediate.cert, pki_.intermediate.key));
        ASSERT_TRUE(crl);
        EXPECT_FALSE(CertIsValidCRLForCertificate(context(pki_.user.cert).get(), crl.get(), 0, nullptr));
    }
}

// Find by issuer: the issuer's name, its signature, base CRLs only; a null issuer gives every CRL.
TEST_F(CrlTest, FindIssuedByChecksNameSignatureAndKind) {
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
    // This list names the intermediate as its issuer but is signed below with the root's key, and
    // it lists the good user certificate. A name match alone would accept it.
    CrlBuild forged;
    forged.thisUpdate = now - 60;
    forged.entries = {{pki::serialOf(pki_.user.cert.get())}};
    // The delta copies the date and the entry of the forged list, but is signed with the right
    // key. Only its kind can rule it out.
    CrlBuild delta = forged;
    delta.delta = true;
    delta.idpUrl = "http://127.0.0.1:9/delta";   // another scope, so that it is kept beside the base CRL
    ASSERT_TRUE(addCrl(store.get(), buildCrl(forged, pki_.intermediate.cert, pki_.root.key), CERT_STORE_ADD_ALWAYS));
    // A list of another issuer. It must turn up only when the search is given no issuer.
    ASSERT_TRUE(addCrl(store.get(), pki::crlDer(pki_.rootCrl.get())));
    ASSERT_TRUE(addCrl(store.get(), buildCrl(delta, pki_.intermediate.cert, pki_.intermediate.key)));
    // It shares issuer and scope with the forged list, so it takes ADD_ALWAYS to keep both in the
    // store.
    ASSERT_TRUE(addCrl(store.get(), intermediateCrl(), CERT_STORE_ADD_ALWAYS));
    auto inter = context(pki_.intermediate.cert);

    struct Case { DWORD flags; const CERT_CONTEXT* issuer; size_t expected; };
    // The store holds four lists: forged, root's, delta and good. The name alone leaves three, the
    // signature check drops the forged one, and the base flag then drops the delta. With a null
    // issuer there is no key to check against, so the signature flag has no effect, but the base
    // flag still removes the delta: forged, root's and good make three.
    const Case cases[] = {
        {0, inter.get(), 3},   // forged, delta, good
        {CRL_FIND_ISSUED_BY_SIGNATURE_FLAG, inter.get(), 2},
        {CRL_FIND_ISSUED_BY_SIGNATURE_FLAG | CRL_FIND_ISSUED_BY_BASE_FLAG, inter.get(), 1},
        {CRL_FIND_ISSUED_BY_DELTA_FLAG, inter.get(), 1},
        {CRL_FIND_ISSUED_BY_SIGNATURE_FLAG | CRL_FIND_ISSUED_BY_BASE_FLAG, nullptr, 3},
    };
    for (const auto& c : cases) {
        size_t n = 0;
        PCCRL_CONTEXT last = nullptr;
        // Each call releases the context passed in as the previous one, so the loop never frees
        // crl itself. The duplicate in last holds a reference of its own, which keeps the final
        // match usable after the loop has ended.
        for (PCCRL_CONTEXT crl = nullptr;
             (crl = CertFindCRLInStore(store.get(), kDefaultEncoding, c.flags, CRL_FIND_ISSUED_BY, c.issuer, crl)) != nullptr;) {
            ++n;
            if (last) CertFreeCRLContext(last);
            last = CertDuplicateCRLContext(crl);
        }
        // Reaching the end is reported through the last error too; it is how a caller tells a
        // finished search from a failed one.
        EXPECT_EQ(platform::GetLastError(), CRYPT_E_NOT_FOUND);
        EXPECT_EQ(n, c.expected) << "flags " << c.flags << " issuer " << (c.issuer != nullptr);
        // Exactly one list is expected here, so last is that list. The forged one has an entry and
        // the good one has none, which tells them apart.
        if (c.flags == (CRL_FIND_ISSUED_BY_SIGNATURE_FLAG | CRL_FIND_ISSUED_BY_BASE_FLAG) && c.issuer) {
            ASSERT_NE(last, nullptr);
            EXPECT_TRUE(last->info->entries.empty());   // the genuine one, not the forged one
        }
        CertFreeCRLContext(last);
    }
}

TEST_F(CrlTest, ReplaceExistingKeepsOneCrlPerIssuerAndScope) {
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
    ASSERT_TRUE(addCrl(store.get(), intermediateCrl()));
    // Despite the variable's name its thisUpdate equals that of the first list; only the entry
    // differs. What happens below therefore depends on the disposition and not on the dates.
    const auto newer = intermediateCrl({{pki::serialOf(pki_.user.cert.get())}});
    // ADD_NEW refuses although the contents differ, because the slot is decided by issuer and
    // scope and not by the encoded bytes.
    EXPECT_FALSE(addCrl(store.get(), newer, CERT_STORE_ADD_NEW));
    EXPECT_EQ(platform::GetLastError(), CRYPT_E_EXISTS);
    PCCRL_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddEncodedCRLToStore(store.get(), kDefaultEncoding, newer.data(), static_cast<DWORD>(newer.size()),
                                         CERT_STORE_ADD_REPLACE_EXISTING, &added));
    // The add call hands out a reference that the caller must release, separate from the one the
    // store keeps.
    CrlPtr owner(added);
    EXPECT_EQ(added->store, store.get());
    EXPECT_EQ(crlCount(store.get()), 1u);
    auto found = CrlPtr(CertEnumCRLsInStore(store.get(), nullptr));
    ASSERT_TRUE(found);
    // The first list had no entries, so a single entry proves that the content was exchanged and
    // not merely the count kept at one.
    EXPECT_EQ(found->info->entries.size(), 1u);
    // The root is another issuer, so its list gets a slot of its own beside the intermediate's.
    ASSERT_TRUE(addCrl(store.get(), pki::crlDer(pki_.rootCrl.get())));
    EXPECT_EQ(crlCount(store.get()), 2u);
}

TEST_F(CrlTest, SystemStoreKeepsCrlsAcrossOpens) {
    {
        // The inner scope closes the store before it is opened again, so the list read afterwards
        // must have been persisted and cannot come from a handle still open.
        auto ca = systemStore(u"CA");
        ASSERT_TRUE(ca);
        ASSERT_TRUE(addCrl(ca.get(), intermediateCrl()));
    }
    // Opened in lower case on purpose: system store names are matched without regard to case.
    auto again = systemStore(u"ca");
    EXPECT_EQ(crlCount(again.get()), 1u);
    // The same name in the local machine location is a separate store, so the list added for the
    // current user must not show up in it.
    auto otherUser = systemStore(u"CA", CERT_SYSTEM_STORE_LOCAL_MACHINE);
    EXPECT_EQ(crlCount(otherUser.get()), 0u);
    // Deleting persists too.
    auto crl = CertEnumCRLsInStore(again.get(), nullptr);
    // The delete call releases the context it is given, whatever the outcome, so crl must not be
    // freed or used after it.
    ASSERT_TRUE(CertDeleteCRLFromStore(crl));
    // Opened anew while the first handle is still open: the deletion has to be persisted at once
    // and not only when that handle closes.
    EXPECT_EQ(crlCount(systemStore(u"CA").get()), 0u);
}

TEST_F(CrlTest, TimeValidity) {
    CrlBuild b;
    b.thisUpdate = now;
    b.nextUpdate = now + 100;
    auto crl = crlContext(buildCrl(b, pki_.intermediate.cert, pki_.intermediate.key));
    // Zero gives a list with no end, which is why it still counts as current at now + 100000
    // below. Its start is checked as before.
    b.nextUpdate = 0;
    auto open = crlContext(buildCrl(b, pki_.intermediate.cert, pki_.intermediate.key));
    struct Case { const CRL_CONTEXT* crl; int64_t at; LONG expected; };
    // Both ends belong to the period: now and now + 100 give 0. One second before gives -1 and one
    // second after, now + 101, gives 1.
    const Case cases[] = {
        {crl.get(), now - 1, -1}, {crl.get(), now, 0}, {crl.get(), now + 100, 0},
        {crl.get(), now + 101, 1}, {open.get(), now + 100000, 0}, {open.get(), now - 1, -1},
    };
    for (const auto& c : cases) {
        const FILETIME ft = fileTimeAt(c.at);
        EXPECT_EQ(CertVerifyCRLTimeValidity(&ft, c.crl->info), c.expected) << c.at - now;
    }
}

TEST_F(CrlTest, FindCertificateInCrlMatchesSerialAndIssuer) {
    // In the second entry, -1 leaves the reason code out and true adds a private extension, so the
    // two entries carry different extensions.
    auto crl = crlContext(intermediateCrl({{pki::serialOf(pki_.revoked.cert.get()), 1}, {pki::serialOf(pki_.user.cert.get()), -1, true}}));
    auto revoked = context(pki_.revoked.cert);
    const CRL_ENTRY* entry = nullptr;
    // The return value says only that the list could be searched. Whether the certificate is
    // listed is told by entry, so callers have to look at both.
    ASSERT_TRUE(CertFindCertificateInCRL(revoked.get(), crl.get(), 0, nullptr, &entry));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->serialNumber, revoked->info->serialNumber);
    ASSERT_EQ(entry->extensions.size(), 1u);
    EXPECT_EQ(entry->extensions[0].oid, "2.5.29.21");
    // The reason code as DER: 0x0A is ENUMERATED, then length 1 and the value 1, keyCompromise.
    // The whole encoding is kept, not only the number.
    EXPECT_EQ(entry->extensions[0].value, (Bytes{0x0A, 0x01, 0x01}));

    auto user = context(pki_.user.cert);
    ASSERT_TRUE(CertFindCertificateInCRL(user.get(), crl.get(), 0, nullptr, &entry));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->extensions[0].oid, "1.3.6.1.4.1.99999.1");

    // entry still points at the user's entry from the search above, so a search without a match
    // has to reset it to null and not just leave it alone.
    ASSERT_TRUE(CertFindCertificateInCRL(context(pki_.serverProductSigner.cert).get(), crl.get(), 0, nullptr, &entry));
    EXPECT_EQ(entry, nullptr);

    // The same serial number under another issuer is another certificate.
    auto spec = pki_.leafSpec("Other Issuer", pki::serialOf(pki_.revoked.cert.get()));
    // Issued by the root with the serial of the revoked certificate. A search by serial alone
    // would report this one as revoked.
    auto other = pki_.issue(spec, pki::pooledRsaKey(9), &pki_.root);
    ASSERT_TRUE(CertFindCertificateInCRL(context(other.cert).get(), crl.get(), 0, nullptr, &entry));
    EXPECT_EQ(entry, nullptr);
}

TEST_F(CrlTest, CriticalExtensionsNotUnderstoodMakeTheCrlSayNothing) {
    const auto revokedSerial = pki::serialOf(pki_.revoked.cert.get());
    const auto userSerial = pki::serialOf(pki_.user.cert.get());
    struct Case { const char* name; CrlBuild build; bool usable; };
    // Fills in what the cases have in common, so that each differs only in the extension it is
    // about.
    auto base = [&](std::vector<CrlEntrySpec> entries) {
        CrlBuild b;
        b.entries = std::move(entries);
        b.thisUpdate = now - 3600;
        return b;
    };
    CrlBuild onCrl = base({{revokedSerial, 1}});
    onCrl.unknownCriticalExtension = true;
    CrlBuild withIdp = base({{revokedSerial, 1}});
    withIdp.idpOnlyUser = true;   // critical, and understood
    // The third case puts the critical extension on the user's entry while the lookup is for the
    // revoked certificate: one such entry makes the whole list unusable. The same extension
    // without the critical mark changes nothing.
    const std::vector<Case> cases = {
        {"plain", base({{revokedSerial, 1}}), true},
        {"unknown critical CRL extension", onCrl, false},
        {"unknown critical extension on another entry", base({{revokedSerial, 1}, {userSerial, -1, true, true}}), false},
        {"unknown non-critical entry extension", base({{revokedSerial, 1}, {userSerial, -1, true, false}}), true},
        {"critical issuing distribution point", withIdp, true},
    };
    auto revoked = context(pki_.revoked.cert);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto crl = crlContext(buildCrl(c.build, pki_.intermediate.cert, pki_.intermediate.key));
        ASSERT_TRUE(crl);
        const CRL_ENTRY* entry = nullptr;
        EXPECT_EQ(CertFindCertificateInCRL(revoked.get(), crl.get(), 0, nullptr, &entry) != 0, c.usable);
        // The certificate is listed in every case, so usable and found coincide. An unusable list
        // must fail the call and leave entry null, so that nobody reads it as "not revoked".
        EXPECT_EQ(entry != nullptr, c.usable);
        if (!c.usable) {
            EXPECT_EQ(platform::GetLastError(), CERT_E_CRITICAL);
        }
    }
}

TEST_F(CrlTest, IssuingDistributionPointScope) {
    const std::string cdp = pki_.url(pki::TestPki::kIntermediateCrlPath);   // the user certificate's
    struct Case { const char* name; CrlBuild idp; bool caCert; bool expected; };
    auto make = [](bool onlyUser, bool onlyCa, std::string url) {
        CrlBuild b;
        b.idpOnlyUser = onlyUser;
        b.idpOnlyCa = onlyCa;
        b.idpUrl = std::move(url);
        return b;
    };
    // The scope is compared with the kind of certificate and with the point it names. One extra
    // character in the URL is already another distribution point, and an empty URL names none.
    const Case cases[] = {
        {"no idp", make(false, false, ""), false, true},
        {"only user, user cert", make(true, false, ""), false, true},
        {"only user, CA cert", make(true, false, ""), true, false},
        {"only CA, user cert", make(false, true, ""), false, false},
        {"only CA, CA cert", make(false, true, ""), true, true},
        {"same distribution point", make(false, false, cdp), false, true},
        {"other distribution point", make(false, false, cdp + "x"), false, false},
    };
    auto userCert = context(pki_.user.cert);
    auto caCert = context(pki_.intermediate.cert);
    // Taken by value because thisUpdate is filled in on the copy; the table itself is const.
    for (auto c : cases) {
        c.idp.thisUpdate = now;
        auto crl = crlContext(buildCrl(c.idp, pki_.intermediate.cert, pki_.intermediate.key));
        ASSERT_TRUE(crl);
        EXPECT_EQ(CertIsValidCRLForCertificate(c.caCert ? caCert.get() : userCert.get(), crl.get(), 0, nullptr) == TRUE_,
                  c.expected)
            << c.name;
    }
}

// Where a CRL was fetched from bounds a list that names no scope of its own: a CA may keep several such
// lists, each at its own place, and one from a place the certificate does not name is another part's.
TEST_F(CrlTest, AListWithoutAScopeCoversOnlyWhatNamesThePlaceItCameFrom) {
    // The two places differ by one trailing character, so a comparison by prefix would take one
    // for the other.
    const std::string own = pki_.url(pki::TestPki::kIntermediateCrlPath), other = own + "x";
    CrlBuild whole, partOwn, partOther, delta;
    partOwn.idpUrl = own;
    partOther.idpUrl = other;
    delta.delta = true;
    struct Case {
        const char* name;
        const CrlBuild* crl;
        const X509* cert;
        const std::string* fetchedFrom;
        // covers is about scope alone, while applies also demands a base list; the delta row is
        // the one where they differ. A list that names its scope is judged by that name and its
        // origin is ignored. For a list without one the origin counts, unless it is unknown (null)
        // or the certificate names no point that could contradict it.
        bool covers, applies;
    } const cases[] = {
        {"whole list, fetched from the certificate's point", &whole, pki_.user.cert.get(), &own, true, true},
        {"whole list, fetched from another place", &whole, pki_.user.cert.get(), &other, false, false},
        {"whole list, origin unknown", &whole, pki_.user.cert.get(), nullptr, true, true},
        {"whole list, a certificate that names no point", &whole, pki_.root.cert.get(), &other, true, true},
        {"its scope named, fetched from another place", &partOwn, pki_.user.cert.get(), &other, true, true},
        {"another scope named, fetched from the certificate's point", &partOther, pki_.user.cert.get(), &own, false, false},
        {"a delta list", &delta, pki_.user.cert.get(), &own, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows point at builds they share, so the date goes into a copy.
        CrlBuild b = *c.crl;
        b.thisUpdate = now;
        const pki::Bytes der = buildCrl(b, pki_.intermediate.cert, pki_.intermediate.key);
        // d2i moves the pointer it is given past what it has read, so it gets a separate pointer
        // and der stays whole.
        const unsigned char* p = der.data();
        std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())),
                                                                 &X509_CRL_free);
        ASSERT_TRUE(crl);
        EXPECT_EQ(crlCoversCertificate(c.cert, crl.get(), c.fetchedFrom), c.covers);
        EXPECT_EQ(crlAppliesTo(c.cert, crl.get(), c.fetchedFrom), c.applies);
    }
}

TEST_F(CrlTest, SubjectVerificationReadsTheIssuersStore) {
    auto inter = context(pki_.intermediate.cert);
    auto revoked = context(pki_.revoked.cert);
    auto user = context(pki_.user.cert);
    const auto revokedSerial = pki::serialOf(pki_.revoked.cert.get());
    // Reason 1 is keyCompromise, so this list is silent about a certificate revoked for anything
    // else.
    auto keyCompromiseOnly = [&](std::vector<CrlEntrySpec> entries) {
        CrlBuild b;
        b.entries = std::move(entries);
        b.thisUpdate = now - 3600;
        b.idpReasons = {1};
        return buildCrl(b, pki_.intermediate.cert, pki_.intermediate.key);
    };
    // Both flags together mean that the status could not be determined. The revocation flag alone
    // means that the certificate is known to be revoked.
    const DWORD unknown = CERT_STORE_REVOCATION_FLAG | CERT_STORE_NO_CRL_FLAG;
    struct Case { const char* name; std::vector<pki::Bytes> crls; const CERT_CONTEXT* subject; DWORD expectedFlags; };
    // A list limited to some reasons can prove a revocation but not its absence. Its entry is
    // enough to condemn the revoked certificate, while a user certificate missing from it stays
    // undetermined and does not become good.
    const std::vector<Case> cases = {
        {"no CRL", {}, user.get(), unknown},
        {"not listed", {intermediateCrl({{revokedSerial}})}, user.get(), 0},
        {"listed", {intermediateCrl({{revokedSerial}})}, revoked.get(), CERT_STORE_REVOCATION_FLAG},
        {"keyCompromise-only CRL, not listed", {keyCompromiseOnly({})}, user.get(), unknown},
        {"keyCompromise-only CRL, listed", {keyCompromiseOnly({{revokedSerial, 1}})}, revoked.get(), CERT_STORE_REVOCATION_FLAG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
        PCCERT_CONTEXT issuer = nullptr;
        // The check takes no store argument and reaches the CRLs through the issuer's context. It
        // must be given the context returned here, which belongs to the store, and not inter,
        // which belongs to none.
        ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), inter.get(), CERT_STORE_ADD_NEW, &issuer));
        CertPtr issuerOwner(issuer);
        for (const auto& der : c.crls) ASSERT_TRUE(addCrl(store.get(), der));
        // Goes in as the checks to make and comes back as those that failed, so it is set afresh
        // for every case. Signature and time pass in all of them, hence no expected value contains
        // those bits.
        DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG | CERT_STORE_REVOCATION_FLAG;
        // The call succeeds for a revoked certificate as well; the verdict is only in flags.
        ASSERT_TRUE(CertVerifySubjectCertificateContext(c.subject, issuer, &flags));
        EXPECT_EQ(flags, c.expectedFlags);
    }
}

// The issuer's store may hold several issues of its list: the newest judges, whichever was stored first.
TEST_F(CrlTest, SubjectVerificationTakesTheNewestListOfTheIssuersStore) {
    auto inter = context(pki_.intermediate.cert);
    auto revoked = context(pki_.revoked.cert);
    CrlBuild older, newer;
    older.thisUpdate = now - 2 * pki::TestPki::kDay;
    newer.thisUpdate = now - 3600;
    // Both lists are still current, so neither can be passed over as expired. The choice has to
    // come from thisUpdate.
    older.nextUpdate = newer.nextUpdate = now + 7 * pki::TestPki::kDay;
    // Only the newer list names the certificate. Judging by the older one would clear the
    // revocation flag and fail the check below.
    newer.entries = {{pki::serialOf(pki_.revoked.cert.get())}};
    for (bool newerFirst : {true, false}) {
        SCOPED_TRACE(newerFirst ? "newer stored first" : "older stored first");
        StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
        PCCERT_CONTEXT issuer = nullptr;
        ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), inter.get(), CERT_STORE_ADD_NEW, &issuer));
        CertPtr issuerOwner(issuer);
        // ADD_ALWAYS keeps both issues in the store, in the order given. A disposition that
        // replaces would leave one of them, and the choice would never be put to the test.
        for (const CrlBuild* b : newerFirst ? std::vector<const CrlBuild*>{&newer, &older}
                                            : std::vector<const CrlBuild*>{&older, &newer})
            ASSERT_TRUE(addCrl(store.get(), buildCrl(*b, pki_.intermediate.cert, pki_.intermediate.key), CERT_STORE_ADD_ALWAYS));
        DWORD flags = CERT_STORE_REVOCATION_FLAG;
        ASSERT_TRUE(CertVerifySubjectCertificateContext(revoked.get(), issuer, &flags));
        EXPECT_EQ(flags, CERT_STORE_REVOCATION_FLAG);
    }
}

// A CA that takes a new key under the same name keeps two lists: a store holds one issue of each, and an
// issue of one never replaces the other's, later or not.
TEST_F(CrlTest, ListsOfARekeyedCaKeepSlotsOfTheirOwn) {
    CrlBuild oldKey, newKey;
    oldKey.thisUpdate = now - 3600;
    // Dated an hour before the old key's list. If the two shared a slot, ADD_NEWER would refuse
    // this one as the older issue.
    newKey.thisUpdate = now - 2 * 3600;
    // Both lists are signed with the same key below, so the authority key identifier is all that
    // tells them apart.
    oldKey.authorityKeyId = {0x01, 0x02, 0x03};
    newKey.authorityKeyId = {0x04, 0x05, 0x06};
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
    ASSERT_TRUE(addCrl(store.get(), buildCrl(oldKey, pki_.intermediate.cert, pki_.intermediate.key), CERT_STORE_ADD_NEWER));
    EXPECT_TRUE(addCrl(store.get(), buildCrl(newKey, pki_.intermediate.cert, pki_.intermediate.key), CERT_STORE_ADD_NEWER));
    EXPECT_EQ(crlCount(store.get()), 2u);
    // A later issue of the same key's list takes its slot.
    CrlBuild oldKeyLater = oldKey;
    // Later than now - 3600, so ADD_NEWER accepts it. The count staying at two shows that it
    // replaced its predecessor.
    oldKeyLater.thisUpdate = now - 60;
    EXPECT_TRUE(addCrl(store.get(), buildCrl(oldKeyLater, pki_.intermediate.cert, pki_.intermediate.key), CERT_STORE_ADD_NEWER));
    EXPECT_EQ(crlCount(store.get()), 2u);
}

// The walk the certificate services share: each named point's URIs in order, every occurrence of the
// extension; the chain engine keeps the http ones (any case) of them.
TEST_F(CrlTest, DistributionPointUrisAndTheHttpOnesTheChainEngineFetches) {
    auto cert = pki::withDistributionPoints(
        pki_.user.cert.get(),
        {{"ldap://127.0.0.1/cn=x", "HTTP://a/1.crl"}, {}, {"file:///x.crl"}, {"http://b/2.crl", "http://"}});
    using Lists = std::vector<std::vector<std::string>>;
    // The walk returns the URIs unfiltered, but a point without any yields no list at all.
    // Positions therefore do not match the points: the third point's URI is at index 1.
    EXPECT_EQ(crlDistributionPointUris(cert.get()),
              (Lists{{"ldap://127.0.0.1/cn=x", "HTTP://a/1.crl"}, {"file:///x.crl"}, {"http://b/2.crl", "http://"}}));
    EXPECT_EQ(httpCrlUrls(context(cert).get()), (std::vector<std::string>{"HTTP://a/1.crl", "http://b/2.crl"}));

    // A second occurrence of the extension is walked as well; a name with a NUL is left out.
    const X509* user = pki_.user.cert.get();
    // X509_get_ext lends a pointer into the user certificate, so it is not freed here.
    // X509_add_ext stores a copy of it.
    X509_EXTENSION* usersPoints = X509_get_ext(user, X509_get_ext_by_NID(user, NID_crl_distribution_points, -1));
    ASSERT_NE(usersPoints, nullptr);
    ASSERT_EQ(X509_add_ext(cert.get(), usersPoints, -1), 1);
    const auto lists = crlDistributionPointUris(cert.get());
    // Three lists from the first occurrence and one from the second, appended at the end.
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists[3], crlDistributionPointUris(user).at(0));
    // The explicit length is needed: 14 characters, the NUL and the x make 16, while a plain
    // literal would stop at the NUL and test nothing.
    auto withNul = pki::withDistributionPoints(user, {{std::string("http://c/3.crl\0x", 16)}});
    EXPECT_TRUE(crlDistributionPointUris(withNul.get()).empty());

    EXPECT_TRUE(crlDistributionPointUris(nullptr).empty());
    EXPECT_TRUE(httpCrlUrls(nullptr).empty());
    // The OpenSSL error queue belongs to the thread and outlives the call, so a leftover entry
    // would be taken for the error of some later operation.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace chaintest
