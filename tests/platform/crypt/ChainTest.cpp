// The chain engine without revocation: which chain it builds and the trust bits of each element.
#include <openssl/conf.h>

#include "tests/platform/crypt/ChainTestUtil.h"

namespace chaintest {
namespace {

using ChainTest = ChainFixture;

TEST_F(ChainTest, GoodChainEndsAtTrustedRoot) {
    auto chain = chainOf(pki_.user.cert);
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->TrustStatus.dwErrorStatus, 0u);
    ASSERT_EQ(chain->chains.size(), 1u);
    const auto& elements = chain->chains[0].elements;
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(errorBits(chain.get()), (std::vector<DWORD>{0, 0, 0}));
    EXPECT_EQ(elements[1].pCertContext->info->subject, context(pki_.intermediate.cert)->info->subject);
    EXPECT_EQ(elements[2].TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED, CERT_TRUST_IS_SELF_SIGNED);
    EXPECT_EQ(elements[0].TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED, 0u);
    EXPECT_EQ(elements[0].pRevocationInfo, nullptr);   // not asked for
    // Elements taken from a system store keep their store context.
    EXPECT_NE(elements[1].pCertContext->store, nullptr);
}

TEST_F(ChainTest, FindingsLandOnTheirElement) {
    const int64_t day = pki::TestPki::kDay;
    // An expired intermediate with a leaf of its own.
    pki::CertSpec oldCa;
    oldCa.subject = {{"CN", "Expired Intermediate"}};
    oldCa.serial = {0x31};
    oldCa.notBefore = pki_.now - 30 * day;
    oldCa.notAfter = pki_.now - day;
    oldCa.basicConstraints = "critical,CA:TRUE,pathlen:0";
    oldCa.keyUsage = "critical,keyCertSign,cRLSign";
    auto expiredCa = pki_.issue(oldCa, pki::pooledRsaKey(10), &pki_.root);
    ASSERT_TRUE(addCert(systemStore(u"CA").get(), expiredCa.cert));
    auto underExpired = pki_.issue(pki_.leafSpec("Under Expired", {0x32}), pki::pooledRsaKey(11), &expiredCa);
    // A leaf whose signature was altered.
    auto badDer = pki::certDer(pki_.serverProductSigner.cert.get());
    badDer[badDer.size() - 5] ^= 0x01;
    auto badSig = pki::certFromDer(badDer);
    // A leaf whose issuer is nowhere to be found.
    pki::CertSpec missingCa = oldCa;
    missingCa.subject = {{"CN", "Missing Intermediate"}};
    missingCa.notAfter = pki_.now + day;
    auto orphanIssuer = pki_.issue(missingCa, pki::pooledRsaKey(12), &pki_.root);
    auto orphan = pki_.issue(pki_.leafSpec("Orphan", {0x33}), pki::pooledRsaKey(13), &orphanIssuer);

    // A root's leaf whose key does not decode: its verification stops without a finding.
    auto undecodable = pki_.issue(pki_.leafSpec("Undecodable Key", {0x34}), pki::pooledRsaKey(14), &pki_.root);
    pki::spoilPublicKey(undecodable.cert, pki_.root.key);

    struct Case { const char* name; pki::Cert cert; std::vector<DWORD> elements; DWORD chainBits; };
    const std::vector<Case> cases = {
        {"expired leaf", pki_.expired.cert, {CERT_TRUST_IS_NOT_TIME_VALID, 0, 0}, CERT_TRUST_IS_NOT_TIME_VALID},
        {"expired intermediate", underExpired.cert, {0, CERT_TRUST_IS_NOT_TIME_VALID, 0}, CERT_TRUST_IS_NOT_TIME_VALID},
        {"bad signature", badSig, {CERT_TRUST_IS_NOT_SIGNATURE_VALID, 0, 0}, CERT_TRUST_IS_NOT_SIGNATURE_VALID},
        {"partial chain", orphan.cert, {0}, CERT_TRUST_IS_PARTIAL_CHAIN},
        {"self-signed, not trusted", pki_.selfSigned.cert, {CERT_TRUST_IS_UNTRUSTED_ROOT}, CERT_TRUST_IS_UNTRUSTED_ROOT},
        {"verification stopped without a finding", undecodable.cert, {CERT_TRUST_IS_NOT_SIGNATURE_VALID},
         CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_PARTIAL_CHAIN},
    };
    for (const auto& c : cases) {
        auto chain = chainOf(c.cert);
        ASSERT_TRUE(chain) << c.name;
        EXPECT_EQ(errorBits(chain.get()), c.elements) << c.name;
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, c.chainBits) << c.name;
        EXPECT_EQ(chain->chains[0].TrustStatus.dwErrorStatus, c.chainBits) << c.name;
    }
    auto self = chainOf(pki_.selfSigned.cert);
    EXPECT_EQ(self->chains[0].elements[0].TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED, CERT_TRUST_IS_SELF_SIGNED);
}

// The self-signed bit is the self-signature verifying, whether or not the certificate is trusted: a root in
// the root store whose self-signature was altered is not self-signed, and its element carries the failure.
TEST_F(ChainTest, SelfSignedOnlyWhenTheSelfSignatureVerifies) {
    auto altered = [](const pki::Cert& cert) {
        auto der = pki::certDer(cert.get());
        der[der.size() - 5] ^= 0x01;
        return pki::certFromDer(der);
    };
    const pki::Cert badSelf = altered(pki_.selfSigned.cert);
    const pki::Cert badRoot = altered(pki_.root.cert);
    auto selfChain = chainOf(badSelf);
    ASSERT_TRUE(selfChain);
    EXPECT_EQ(selfChain->chains[0].elements[0].TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED, 0u);
    EXPECT_EQ(errorBits(selfChain.get()),
              (std::vector<DWORD>{CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_UNTRUSTED_ROOT}));

    auto roots = systemStore(u"ROOT");
    ASSERT_TRUE(CertDeleteCertificateFromStore(
        CertFindCertificateInStore(roots.get(), kDefaultEncoding, 0, CERT_FIND_ANY, nullptr, nullptr)));
    ASSERT_TRUE(addCert(roots.get(), badRoot));
    auto chain = chainOf(pki_.user.cert);
    ASSERT_TRUE(chain);
    const auto& elements = chain->chains[0].elements;
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[2].TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED, 0u);
    EXPECT_EQ(errorBits(chain.get()), (std::vector<DWORD>{0, 0, CERT_TRUST_IS_NOT_SIGNATURE_VALID}));
}

TEST_F(ChainTest, RootOnlyInAnIntermediateStoreIsUntrusted) {
    auto root = systemStore(u"ROOT");
    auto rootCtx = CertFindCertificateInStore(root.get(), kDefaultEncoding, 0, CERT_FIND_ANY, nullptr, nullptr);
    ASSERT_TRUE(CertDeleteCertificateFromStore(rootCtx));
    StorePtr extra(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
    ASSERT_TRUE(addCert(extra.get(), pki_.root.cert));
    auto chain = chainOf(pki_.user.cert, 0, nullptr, nullptr, extra.get());
    EXPECT_EQ(errorBits(chain.get()), (std::vector<DWORD>{0, 0, CERT_TRUST_IS_UNTRUSTED_ROOT}));
}

TEST_F(ChainTest, ExclusiveRootStoreReplacesTheRootStores) {
    StorePtr exclusive(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
    StorePtr additional(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, nullptr, 0, nullptr));
    CERT_CHAIN_ENGINE_CONFIG config;
    config.hExclusiveRoot = exclusive.get();
    config.additionalStores = {additional.get()};
    HCERTCHAINENGINE raw = nullptr;
    ASSERT_TRUE(CertCreateCertificateChainEngine(&config, &raw));
    EnginePtr engine(raw);
    exclusive.reset();   // the engine keeps its own reference

    // The user's ROOT store holds the root, but the engine neither trusts nor sees it.
    auto untrusted = chainOf(pki_.user.cert, 0, engine.get());
    EXPECT_EQ(errorBits(untrusted.get()), (std::vector<DWORD>{0, 0}));
    EXPECT_EQ(untrusted->TrustStatus.dwErrorStatus, CERT_TRUST_IS_PARTIAL_CHAIN);
    // Met among the intermediates, the root is there but not trusted.
    ASSERT_TRUE(addCert(additional.get(), pki_.root.cert));
    auto seen = chainOf(pki_.user.cert, 0, engine.get());
    EXPECT_EQ(errorBits(seen.get()), (std::vector<DWORD>{0, 0, CERT_TRUST_IS_UNTRUSTED_ROOT}));

    // A second root, trusted only by the exclusive store, with an intermediate from the additional store.
    pki::CertSpec rootSpec;
    rootSpec.subject = {{"CN", "Exclusive Root"}};
    rootSpec.notBefore = pki_.now - pki::TestPki::kDay;
    rootSpec.notAfter = pki_.now + 100 * pki::TestPki::kDay;
    rootSpec.basicConstraints = "critical,CA:TRUE";
    rootSpec.keyUsage = "critical,keyCertSign,cRLSign";
    auto key = pki::pooledRsaKey(14);
    pki::Entity other{pki::issueCert(rootSpec, key, nullptr, key), key};
    rootSpec.subject = {{"CN", "Exclusive Intermediate"}};
    auto otherCa = pki_.issue(rootSpec, pki::pooledRsaKey(15), &other);
    auto leaf = pki_.issue(pki_.leafSpec("Exclusive Leaf", {0x41}), pki::pooledRsaKey(16), &otherCa);
    ASSERT_TRUE(addCert(config.hExclusiveRoot, other.cert));
    ASSERT_TRUE(addCert(additional.get(), otherCa.cert));
    auto trusted = chainOf(leaf.cert, 0, engine.get());
    EXPECT_EQ(errorBits(trusted.get()), (std::vector<DWORD>{0, 0, 0}));
    EXPECT_EQ(trusted->TrustStatus.dwErrorStatus, 0u);
}

TEST_F(ChainTest, RequestedUsageIsCheckedAgainstExtendedKeyUsage) {
    CERT_CHAIN_PARA para;
    para.RequestedUsage.usageIdentifiers = {"1.3.6.1.5.5.7.3.3"};   // code signing
    auto wrong = chainOf(pki_.user.cert, 0, nullptr, &para);
    EXPECT_EQ(errorBits(wrong.get()), (std::vector<DWORD>{CERT_TRUST_IS_NOT_VALID_FOR_USAGE, 0, 0}));
    auto right = chainOf(pki_.cdutSigner.cert, 0, nullptr, &para);
    EXPECT_EQ(right->TrustStatus.dwErrorStatus, 0u);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    para.RequestedUsage.usageIdentifiers = {"1.3.6.1.5.5.7.3.3", "1.3.6.1.5.5.7.3.4"};   // or e-mail protection
    EXPECT_EQ(chainOf(pki_.user.cert, 0, nullptr, &para)->TrustStatus.dwErrorStatus, 0u);
}

TEST_F(ChainTest, ArgumentsAndFaults) {
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    EXPECT_FALSE(CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, &chain));
    EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    injectFault(0x80092004, "CertGetCertificateChain");
    EXPECT_FALSE(CertGetCertificateChain(nullptr, context(pki_.user.cert).get(), nullptr, nullptr, nullptr, 0, nullptr, &chain));
    EXPECT_EQ(platform::GetLastError(), 0x80092004u);
    EXPECT_EQ(chain, nullptr);
    clearFaults();
}

// Basic constraints along the chain: CA flags and path lengths.
TEST_F(ChainTest, BasicConstraintsPolicy) {
    // The intermediate allows no CA below it; put one there anyway.
    pki::CertSpec subCa;
    subCa.subject = {{"CN", "Too Deep CA"}};
    subCa.serial = {0x51};
    subCa.notBefore = pki_.now - pki::TestPki::kDay;
    subCa.notAfter = pki_.now + 100 * pki::TestPki::kDay;
    subCa.basicConstraints = "critical,CA:TRUE";
    subCa.keyUsage = "critical,keyCertSign,cRLSign";
    auto deep = pki_.issue(subCa, pki::pooledRsaKey(17));
    ASSERT_TRUE(addCert(systemStore(u"CA").get(), deep.cert));
    auto deepLeaf = pki_.issue(pki_.leafSpec("Deep Leaf", {0x52}), pki::pooledRsaKey(18), &deep);

    struct Case { const char* name; pki::Cert cert; DWORD flags; DWORD error; LONG element; };
    const std::vector<Case> cases = {
        {"good", pki_.user.cert, 0, 0, -1},
        {"end entity expected", pki_.user.cert, BASIC_CONSTRAINTS_CERT_CHAIN_POLICY_END_ENTITY_FLAG, 0, -1},
        {"CA expected", pki_.user.cert, BASIC_CONSTRAINTS_CERT_CHAIN_POLICY_CA_FLAG, TRUST_E_BASIC_CONSTRAINTS, 0},
        {"path length exceeded", deepLeaf.cert, 0, TRUST_E_BASIC_CONSTRAINTS, 2},
    };
    for (const auto& c : cases) {
        auto chain = chainOf(c.cert);
        ASSERT_TRUE(chain);
        CERT_CHAIN_POLICY_PARA para;
        para.dwFlags = c.flags;
        CERT_CHAIN_POLICY_STATUS status;
        ASSERT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASIC_CONSTRAINTS, chain.get(), &para, &status));
        EXPECT_EQ(status.dwError, c.error) << c.name;
        EXPECT_EQ(status.lElementIndex, c.element) << c.name;
    }
    // The engine itself flags the element that breaks the constraint.
    auto chain = chainOf(deepLeaf.cert);
    EXPECT_NE(chain->TrustStatus.dwErrorStatus & CERT_TRUST_INVALID_BASIC_CONSTRAINTS, 0u);
}

// The certificate with one more extension, signed again by its issuer.
pki::Cert withExtension(const pki::Cert& cert, int nid, const char* value, const pki::Entity& issuer) {
    X509* x = X509_dup(cert.get());
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer.cert.get(), x, nullptr, nullptr, 0);
    CONF* conf = NCONF_new(nullptr);   // some extensions want a (here empty) configuration
    X509V3_set_nconf(&v3, conf);
    X509_EXTENSION* ext = X509V3_EXT_nconf_nid(conf, &v3, nid, value);
    NCONF_free(conf);
    EXPECT_NE(ext, nullptr) << value;
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(x, issuer.key.get(), EVP_sha256());
    return pki::adoptCert(x);
}

// Findings of the verifier that have no trust bit of their own still mark their element with bits
// that the chain's callers read, so that such a chain never comes out clean.
TEST_F(ChainTest, FindingsWithoutTheirOwnBitAreNeverClean) {
    auto caSpec = [&](const char* name, BYTE serial, const char* keyUsage) {
        pki::CertSpec s;
        s.subject = {{"CN", name}};
        s.serial = {serial};
        s.notBefore = pki_.now - pki::TestPki::kDay;
        s.notAfter = pki_.now + 100 * pki::TestPki::kDay;
        s.basicConstraints = "critical,CA:TRUE,pathlen:0";
        s.keyUsage = keyUsage;
        return s;
    };
    auto ca = systemStore(u"CA");
    // A CA whose key usage leaves out keyCertSign.
    auto noCertSign = pki_.issue(caSpec("No CertSign CA", 0x61, "critical,digitalSignature,cRLSign"),
                                 pki::pooledRsaKey(19), &pki_.root);
    ASSERT_TRUE(addCert(ca.get(), noCertSign.cert));
    auto underNoCertSign = pki_.issue(pki_.leafSpec("Under No CertSign", {0x62}), pki::pooledRsaKey(20), &noCertSign);
    // A CA constrained to names under allowed.example, and a leaf named elsewhere.
    auto nc = pki_.issue(caSpec("Constrained CA", 0x63, "critical,keyCertSign,cRLSign"), pki::pooledRsaKey(21), &pki_.root);
    nc.cert = withExtension(nc.cert, NID_name_constraints, "critical,permitted;DNS:allowed.example", pki_.root);
    ASSERT_TRUE(addCert(ca.get(), nc.cert));
    auto outsideSpec = pki_.leafSpec("Outside", {0x64});
    outsideSpec.subjectAltName = "DNS:other.example";
    auto outside = pki_.issue(outsideSpec, pki::pooledRsaKey(22), &nc);
    auto insideSpec = pki_.leafSpec("Inside", {0x65});
    insideSpec.subjectAltName = "DNS:www.allowed.example";
    auto inside = pki_.issue(insideSpec, pki::pooledRsaKey(23), &nc);

    // A CA that requires an explicit policy, over a leaf that names none. (The CA names one: OpenSSL
    // 3.0 leaks the constraints of a certificate that has no policies.)
    auto pc = pki_.issue(caSpec("Policy CA", 0x66, "critical,keyCertSign,cRLSign"), pki::pooledRsaKey(24), &pki_.root);
    pc.cert = withExtension(pc.cert, NID_certificate_policies, "2.5.29.32.0", pki_.root);
    pc.cert = withExtension(pc.cert, NID_policy_constraints, "critical,requireExplicitPolicy:0", pki_.root);
    ASSERT_TRUE(addCert(ca.get(), pc.cert));
    auto noPolicy = pki_.issue(pki_.leafSpec("No Policy", {0x67}), pki::pooledRsaKey(25), &pc);

    const DWORD usage = CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    const DWORD names = CERT_TRUST_INVALID_EXTENSION | CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    struct Case { const char* name; pki::Cert cert; std::vector<DWORD> elements; DWORD baseError; };
    const std::vector<Case> cases = {
        {"issuer without keyCertSign", underNoCertSign.cert, {0, usage, 0}, 0x800B0110},
        {"name outside the permitted subtree", outside.cert, {names, 0, 0}, 0x800B0110},
        {"name inside the permitted subtree", inside.cert, {0, 0, 0}, 0},
        {"no explicit policy", noPolicy.cert, {names, 0, 0}, 0x800B0110},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chain = chainOf(c.cert);
        ASSERT_TRUE(chain);
        EXPECT_EQ(errorBits(chain.get()), c.elements);
        CERT_CHAIN_POLICY_STATUS status;
        ASSERT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain.get(), nullptr, &status));
        EXPECT_EQ(status.dwError, c.baseError);
    }
}

TEST_F(ChainTest, BasePolicyReportsTheWeightiestError) {
    CERT_CHAIN_POLICY_STATUS status;
    ASSERT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chainOf(pki_.user.cert).get(), nullptr, &status));
    EXPECT_EQ(status.dwError, 0u);
    ASSERT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chainOf(pki_.selfSigned.cert).get(), nullptr, &status));
    EXPECT_EQ(status.dwError, CERT_E_UNTRUSTEDROOT);
    EXPECT_EQ(status.lElementIndex, 0);
    EXPECT_FALSE(CertVerifyCertificateChainPolicy(99, chainOf(pki_.user.cert).get(), nullptr, &status));
}

}  // namespace
}  // namespace chaintest
