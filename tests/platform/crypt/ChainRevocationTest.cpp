// Revocation inside the chain engine: CRLs from the stores, CRLs fetched from the loopback server and
// kept in the user's "CA" store, and what is left unknown.
#include "tests/platform/crypt/ChainTestUtil.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace chaintest {
namespace {
namespace http = testsupport::http;

// Made before the PKI, whose certificates carry the server's URLs.
struct ServerHolder {
    ServerHolder() {
        http::ServerOptions options;
        // Bounded, but past anything a busy machine needs for the whole test (ctest stops it at 300 s).
        options.lifetime = std::chrono::seconds(280);
        server_ = std::make_unique<http::LoopbackHttpServer>(options);
    }
    std::unique_ptr<http::LoopbackHttpServer> server_;
};

// Bases are built in the order listed, so ServerHolder must come first: ChainFixture needs the
// server's base URL in its constructor, and server_ would not exist yet the other way round.
// Destruction runs in reverse, so the server outlives the fixture.
class ChainRevocationTest : protected ServerHolder, public ChainFixture {
protected:
    ChainRevocationTest() : ChainFixture(server_->baseUrl()) {}
    // Builds a CRL in the intermediate's name, issued an hour ago and good for seven more days.
    // Another signer changes the key but not the issuer name, which yields a forged list.
    pki::Bytes intermediateCrl(std::vector<CrlEntrySpec> entries, const pki::Key* signer = nullptr) {
        CrlBuild b;
        b.entries = std::move(entries);
        b.thisUpdate = pki_.now - 3600;
        b.nextUpdate = pki_.now + 7 * pki::TestPki::kDay;
        return buildCrl(b, pki_.intermediate.cert, signer ? *signer : pki_.intermediate.key);
    }
    // Publishes the list at the path where the chain engine looks for the intermediate's CRL.
    void serveIntermediateCrl(const pki::Bytes& der) {
        server_->route(pki::TestPki::kIntermediateCrlPath, http::HttpResponse::ok(pki::asString(der), "application/pkix-crl"));
    }
    // Opens the store anew on each call and counts what it holds, which shows whether a fetch left
    // anything behind.
    size_t cachedCrls() { return crlCount(systemStore(u"CA").get()); }
    // Index 0 is the end certificate, 1 the intermediate and 2 the root. The reference is valid
    // only while the chain is held, and at() throws if the chain is shorter than expected.
    const CERT_CHAIN_ELEMENT& element(const ChainPtr& chain, size_t i) { return chain->chains.at(0).elements.at(i); }

    // Base classes are complete before members are initialised, so pki_ can be used here.
    pki::Bytes revokedSerial = pki::serialOf(pki_.revoked.cert.get());
};

TEST_F(ChainRevocationTest, RevokedByCrlInTheStore) {
    // The entry pairs the serial number with reason 1, keyCompromise.
    ASSERT_TRUE(addCrl(systemStore(u"CA").get(), intermediateCrl({{revokedSerial, 1}})));
    auto chain = chainOf(pki_.revoked.cert, CERT_CHAIN_REVOCATION_CHECK_END_CERT);
    // One value for each element, end certificate first: only the revoked certificate carries the
    // error, while the status of the whole chain repeats it.
    EXPECT_EQ(errorBits(chain.get()), (std::vector<DWORD>{CERT_TRUST_IS_REVOKED, 0, 0}));
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, CERT_TRUST_IS_REVOKED);
    const auto* info = element(chain, 0).pRevocationInfo;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwRevocationResult, CRYPT_E_REVOKED);
    ASSERT_NE(info->pCrlInfo, nullptr);
    ASSERT_NE(info->pCrlInfo->pCrlEntry, nullptr);
    // This is the reason code extension, which the entry has because a reason was given above.
    EXPECT_EQ(info->pCrlInfo->pCrlEntry->extensions.at(0).oid, "2.5.29.21");
    EXPECT_EQ(element(chain, 1).pRevocationInfo, nullptr);   // END_CERT scope

    auto good = chainOf(pki_.user.cert, CERT_CHAIN_REVOCATION_CHECK_END_CERT);
    EXPECT_EQ(good->TrustStatus.dwErrorStatus, 0u);
    // Information that is present with result 0 means checked and found good; a null pointer, as
    // on the intermediate above, means not checked.
    ASSERT_NE(element(good, 0).pRevocationInfo, nullptr);
    EXPECT_EQ(element(good, 0).pRevocationInfo->dwRevocationResult, 0u);
    EXPECT_EQ(server_->requestCount(), 0u);
}

// Two lists of the intermediate in two stores: the newer one judges, whichever store is read first.
TEST_F(ChainRevocationTest, TheNewestCrlOfTheStoresJudges) {
    auto crlAt = [&](int64_t thisUpdate, std::vector<CrlEntrySpec> entries) {
        CrlBuild b;
        b.entries = std::move(entries);
        b.thisUpdate = thisUpdate;
        b.nextUpdate = pki_.now + 7 * pki::TestPki::kDay;
        return buildCrl(b, pki_.intermediate.cert, pki_.intermediate.key);
    };
    // Both lists are still current, as each runs for seven more days, so the issue time alone
    // decides between them.
    const int64_t older = pki_.now - 2 * pki::TestPki::kDay, newer = pki_.now - 3600;
    struct List { int64_t thisUpdate; bool listsIt; };
    // Swapping the stores catches two wrong rules. Taking the first list read would miss the
    // revocation in the first case, and letting any list revoke would report one in the second.
    struct Case { const char* name; List inCa, inRoot; DWORD bits; } const cases[] = {
        {"the newer list, in the store read last, revokes", {older, false}, {newer, true}, CERT_TRUST_IS_REVOKED},
        {"the newer list, in the store read first, does not", {newer, false}, {older, true}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [name, list] : {std::pair{u"CA", c.inCa}, std::pair{u"ROOT", c.inRoot}}) {
            // The lists of the previous case are still here. Each round of the emptying loop
            // starts from null again, because deleting a CRL also releases its context and leaves
            // nothing to continue from.
            auto store = systemStore(name);
            while (PCCRL_CONTEXT crl = CertEnumCRLsInStore(store.get(), nullptr)) CertDeleteCRLFromStore(crl);
            std::vector<CrlEntrySpec> entries;
            if (list.listsIt) entries.push_back({revokedSerial, 1});
            ASSERT_TRUE(addCrl(store.get(), crlAt(list.thisUpdate, entries)));
        }
        // With retrieval ruled out, the two stored lists are the only evidence.
        auto chain = chainOf(pki_.revoked.cert, CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY);
        EXPECT_EQ(errorBits(chain.get()).at(0), c.bits);
    }
}

TEST_F(ChainRevocationTest, FetchedCrlIsCachedInTheCaStore) {
    serveIntermediateCrl(intermediateCrl({{revokedSerial}}));
    auto chain = chainOf(pki_.revoked.cert, CERT_CHAIN_REVOCATION_CHECK_END_CERT);
    EXPECT_EQ(errorBits(chain.get()), (std::vector<DWORD>{CERT_TRUST_IS_REVOKED, 0, 0}));
    EXPECT_EQ(server_->requestCount(), 1u);
    EXPECT_EQ(cachedCrls(), 1u);

    // With the server gone, the same verdict can only come from the stored copy.
    server_->stop();
    auto again = chainOf(pki_.revoked.cert, CERT_CHAIN_REVOCATION_CHECK_END_CERT);
    EXPECT_EQ(errorBits(again.get()), (std::vector<DWORD>{CERT_TRUST_IS_REVOKED, 0, 0}));
    // The one cached list also clears another certificate of the same issuer, with no fetch
    // allowed.
    auto good = chainOf(pki_.user.cert, CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY);
    EXPECT_EQ(good->TrustStatus.dwErrorStatus, 0u);
}

TEST_F(ChainRevocationTest, UnknownWhenNoCrlCanBeHad) {
    // Names the intermediate as issuer but is signed with the root's key, so its signature cannot
    // verify.
    const auto forged = intermediateCrl({}, &pki_.root.key);
    struct Case { const char* name; std::function<void()> arrange; DWORD flags; DWORD bits; size_t requests; };
    // The server goes down last.
    const std::vector<Case> cases = {
        {"not found", [] {}, CERT_CHAIN_REVOCATION_CHECK_END_CERT,
         CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION, 1},
        {"wrong signature", [&] { serveIntermediateCrl(forged); }, CERT_CHAIN_REVOCATION_CHECK_END_CERT,
         CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION, 1},
        {"not a CRL", [&] { server_->route(pki::TestPki::kIntermediateCrlPath, http::HttpResponse::ok("<html/>")); },
         CERT_CHAIN_REVOCATION_CHECK_END_CERT, CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION, 1},
        {"cache only", [&] { serveIntermediateCrl(intermediateCrl({})); },
         CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY, CERT_TRUST_REVOCATION_STATUS_UNKNOWN, 0},
        {"cache-only retrieval", [&] { serveIntermediateCrl(intermediateCrl({})); },
         CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, CERT_TRUST_REVOCATION_STATUS_UNKNOWN, 0},
        {"server down", [&] { server_->stop(); }, CERT_CHAIN_REVOCATION_CHECK_END_CERT,
         CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION, 0},
    };
    for (const auto& c : cases) {
        // The request count starts again for each case, while the routes stay. The first case
        // arranges nothing and relies on no route being set yet, so it has to stay first.
        server_->clearRequests();
        c.arrange();
        auto chain = chainOf(pki_.user.cert, c.flags);
        EXPECT_EQ(errorBits(chain.get()), (std::vector<DWORD>{c.bits, 0, 0})) << c.name;
        EXPECT_EQ(server_->requestCount(), c.requests) << c.name;
        // This also guards the cases that follow: a list left in the store would answer for them.
        EXPECT_EQ(cachedCrls(), 0u) << c.name;   // nothing unusable is kept
    }
}

TEST_F(ChainRevocationTest, CrlsInTheStoreMustBeCurrentAndGenuine) {
    CrlBuild stale;
    stale.entries = {{revokedSerial}};
    stale.thisUpdate = pki_.now - 10 * pki::TestPki::kDay;
    // The list ran out a day ago; its signature is genuine, so age is the only thing against it.
    stale.nextUpdate = pki_.now - pki::TestPki::kDay;
    auto ca = systemStore(u"CA");
    // CERT_STORE_ADD_ALWAYS keeps both lists side by side although they have the same issuer.
    ASSERT_TRUE(addCrl(ca.get(), buildCrl(stale, pki_.intermediate.cert, pki_.intermediate.key), CERT_STORE_ADD_ALWAYS));
    // The opposite fault: current, but signed with the wrong key.
    ASSERT_TRUE(addCrl(ca.get(), intermediateCrl({{revokedSerial}}, &pki_.root.key), CERT_STORE_ADD_ALWAYS));
    auto chain = chainOf(pki_.revoked.cert, CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY);
    // Both lists name the certificate, yet the result is unknown and not revoked: an unusable list
    // supports neither verdict.
    EXPECT_EQ(errorBits(chain.get()), (std::vector<DWORD>{CERT_TRUST_REVOCATION_STATUS_UNKNOWN, 0, 0}));
}

// CRLs that cover only some revocation reasons judge a certificate only together.
TEST_F(ChainRevocationTest, CrlsLimitedToSomeReasonsMustCoverEveryReason) {
    auto limited = [&](std::vector<int> reasons, std::vector<CrlEntrySpec> entries) {
        CrlBuild b;
        b.entries = std::move(entries);
        b.thisUpdate = pki_.now - 3600;
        b.nextUpdate = pki_.now + 7 * pki::TestPki::kDay;
        // Limits the list to the given reasons, so a certificate missing from it is cleared for
        // those reasons alone.
        b.idpReasons = std::move(reasons);
        return buildCrl(b, pki_.intermediate.cert, pki_.intermediate.key);
    };
    const std::vector<int> keyCompromise{1};
    // Together with keyCompromise this covers reasons 1 to 8. A list for 1 to 7 leaves 8 open, so
    // an unlisted certificate stays unknown. Being listed needs no full coverage: one entry on a
    // partial list is enough to revoke.
    const std::vector<int> others{2, 3, 4, 5, 6, 7, 8};
    const DWORD flags = CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
    struct Case { const char* name; std::vector<pki::Bytes> crls; const pki::Cert* cert; DWORD bits; };
    const std::vector<Case> cases = {
        {"keyCompromise only, not listed", {limited(keyCompromise, {})}, &pki_.user.cert, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
        {"keyCompromise only, listed", {limited(keyCompromise, {{revokedSerial, 1}})}, &pki_.revoked.cert, CERT_TRUST_IS_REVOKED},
        {"all but aACompromise", {limited({1, 2, 3, 4, 5, 6, 7}, {})}, &pki_.user.cert, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
        {"two that cover every reason", {limited(keyCompromise, {}), limited(others, {})}, &pki_.user.cert, 0},
        {"listed on the second", {limited(keyCompromise, {}), limited(others, {{revokedSerial, 4}})}, &pki_.revoked.cert,
         CERT_TRUST_IS_REVOKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Partial lists add up, so one left from an earlier case could complete the coverage of
        // the next and turn unknown into good.
        auto ca = systemStore(u"CA");
        while (PCCRL_CONTEXT old = CertEnumCRLsInStore(ca.get(), nullptr)) CertDeleteCRLFromStore(old);
        for (const auto& der : c.crls) ASSERT_TRUE(addCrl(ca.get(), der, CERT_STORE_ADD_ALWAYS));
        auto chain = chainOf(*c.cert, flags);
        EXPECT_EQ(errorBits(chain.get()), (std::vector<DWORD>{c.bits, 0, 0}));
    }
}

TEST_F(ChainRevocationTest, CrlWithUnknownCriticalExtensionIsNotUsed) {
    CrlBuild b;
    b.entries = {{revokedSerial, 1}};
    b.thisUpdate = pki_.now - 3600;
    b.unknownCriticalExtension = true;
    const auto der = buildCrl(b, pki_.intermediate.cert, pki_.intermediate.key);
    ASSERT_TRUE(addCrl(systemStore(u"CA").get(), der));
    auto cached = chainOf(pki_.revoked.cert, CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY);
    // The list names the certificate as revoked, but a critical extension that is not understood
    // makes the whole list unusable, so its entry does not count.
    EXPECT_EQ(errorBits(cached.get()), (std::vector<DWORD>{CERT_TRUST_REVOCATION_STATUS_UNKNOWN, 0, 0}));

    // Fetched, it is neither used nor kept.
    ASSERT_TRUE(CertDeleteCRLFromStore(CertEnumCRLsInStore(systemStore(u"CA").get(), nullptr)));
    CrlEntrySpec entry{pki::serialOf(pki_.user.cert.get()), -1, true, true};
    // intermediateCrl() sets no unknown extension on the list itself, so what makes this one
    // unusable lies in the entry.
    serveIntermediateCrl(intermediateCrl({entry}));
    auto chain = chainOf(pki_.user.cert, CERT_CHAIN_REVOCATION_CHECK_END_CERT);
    EXPECT_EQ(errorBits(chain.get()),
              (std::vector<DWORD>{CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION, 0, 0}));
    EXPECT_EQ(server_->requestCount(), 1u);
    // The store was emptied above, so 0 shows that the fetched list was dropped.
    EXPECT_EQ(cachedCrls(), 0u);
}

// A chain judged at a past time fetches the CRL of that time; the newer one in the cache stays.
TEST_F(ChainRevocationTest, OlderFetchedCrlDoesNotReplaceANewerOne) {
    CrlBuild newer;
    newer.entries = {{revokedSerial, 1}};
    newer.thisUpdate = pki_.now - 3600;
    newer.nextUpdate = pki_.now + 7 * pki::TestPki::kDay;
    ASSERT_TRUE(addCrl(systemStore(u"CA").get(), buildCrl(newer, pki_.intermediate.cert, pki_.intermediate.key)));
    CrlBuild older;
    older.thisUpdate = pki_.now - 3 * 3600;
    older.nextUpdate = pki_.now + 7 * pki::TestPki::kDay;
    serveIntermediateCrl(buildCrl(older, pki_.intermediate.cert, pki_.intermediate.key));

    // Two hours ago only the older CRL was out, and the certificate was not yet listed.
    auto cert = context(pki_.revoked.cert);
    // The judged time falls between the two lists: the older was issued three hours ago, the newer
    // one hour ago. At two hours ago the cached list did not exist yet, so it cannot be used and a
    // fetch is needed.
    const FILETIME past = fileTimeAt(pki_.now - 2 * 3600);
    PCCERT_CHAIN_CONTEXT raw = nullptr;
    ASSERT_TRUE(CertGetCertificateChain(nullptr, cert.get(), &past, nullptr, nullptr,
                                        CERT_CHAIN_REVOCATION_CHECK_END_CERT, nullptr, &raw));
    ChainPtr then(raw);
    // Only the revocation bits matter here; other errors at that past time are not this test's
    // concern.
    EXPECT_EQ(element(then, 0).TrustStatus.dwErrorStatus & (CERT_TRUST_IS_REVOKED | CERT_TRUST_REVOCATION_STATUS_UNKNOWN), 0u);
    EXPECT_EQ(server_->requestCount(), 1u);

    // Now the cache still holds the newer CRL and the revocation it lists.
    EXPECT_EQ(cachedCrls(), 1u);
    auto now = chainOf(pki_.revoked.cert, CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY);
    EXPECT_EQ(errorBits(now.get()), (std::vector<DWORD>{CERT_TRUST_IS_REVOKED, 0, 0}));
}

TEST_F(ChainRevocationTest, ChainScopeExcludingTheRoot) {
    // The root revokes the intermediate; the intermediate's own CRL is clean.
    CrlBuild rootCrl;
    // Reason 2 is cACompromise, fitting for the certificate of an issuer.
    rootCrl.entries = {{pki::serialOf(pki_.intermediate.cert.get()), 2}};
    rootCrl.thisUpdate = pki_.now - 3600;
    auto ca = systemStore(u"CA");
    ASSERT_TRUE(addCrl(ca.get(), buildCrl(rootCrl, pki_.root.cert, pki_.root.key)));
    // The two lists have different issuers: the root's judges the intermediate, and this one
    // judges the user certificate.
    ASSERT_TRUE(addCrl(ca.get(), intermediateCrl({})));

    // In this scope nobody asks about the intermediate, so its revocation goes unreported and the
    // chain has no error.
    auto endOnly = chainOf(pki_.user.cert, CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY);
    EXPECT_EQ(endOnly->TrustStatus.dwErrorStatus, 0u);
    auto chain = chainOf(pki_.user.cert, CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY);
    // The error stays on the revoked intermediate; the user element below it keeps 0, so a caller
    // must look at the whole chain and not just the end certificate.
    EXPECT_EQ(errorBits(chain.get()), (std::vector<DWORD>{0, CERT_TRUST_IS_REVOKED, 0}));
    // Null and not a good result: the root was left out of the check altogether.
    EXPECT_EQ(element(chain, 2).pRevocationInfo, nullptr);
    EXPECT_EQ(server_->requestCount(), 0u);
}

}  // namespace
}  // namespace chaintest
