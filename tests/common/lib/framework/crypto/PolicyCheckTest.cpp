// Certificate-policy processing on chains the engine built, with the registry inputs.
#include "common/lib/framework/cryptocapi/CAPIPolicyCheck.h"
#include "platform/crypt/Chain.h"
#include "platform/registry/Registry.h"
#include "tests/common/lib/framework/crypto/ValidationTestSupport.h"
#include "tests/platform/crypt/ChainTestUtil.h"
#include "tests/support/crypt/TestPki.h"
#include "tests/support/pki/Keys.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
namespace pc = platform::crypt;
using Ext = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kInputs = "Software\\Meridane\\Quillet\\TrustPoints\\PathProcessingInputs";

// The value as text, or removed when null.
void setInput(const char* name, const char* text) {
    // A null removes the value, while an empty text writes an empty one. InitialPolicySetValue
    // depends on the difference.
    if (text) {
        setMachineText(kInputs, name, text);
        return;
    }
    platform::HKEY k = nullptr;
    // If the key cannot be opened, for instance because no value was ever written, there is
    // nothing to remove.
    if (platform::RegOpenKeyExA(platform::HKEY_LOCAL_MACHINE, kInputs, 0, platform::KEY_ALL_ACCESS, &k) != 0) return;
    // The result is not looked at: the value may be absent already, which is the state wanted.
    platform::RegDeleteValueA(k, name);
    platform::RegCloseKey(k);
}

// Identifiers 1.2.1000 up to 1.2.(1000 + count - 1) joined by ";": a value far longer than 260 bytes.
std::string longPolicySet(int count, const std::string& last) {
    // Each piece is nine characters, such as "1.2.1000;", so a count of 60 gives 540 characters,
    // and "1.2.3" at the end makes 545.
    std::string text;
    for (int i = 0; i < count; ++i) text += "1.2." + std::to_string(1000 + i) + ";";
    return text + last;
}

// chain() issues certificates and puts root and CAs into the user's stores; passes() has the
// engine build a chain from the leaf and runs the policy check on it. A test must write the
// registry inputs before calling passes().
class PolicyCheckTest : public ValidationTest {
protected:
    // root -> each of `cas` in turn -> leaf; certificates signed with pooled keys.
    std::vector<pki::Cert> chain(const std::vector<Ext>& cas, const Ext& leaf) {
        std::vector<pki::Cert> out;
        // One number serves as both the serial and the index of the pooled key: the root gets 30,
        // the first CA 31, and so on.
        int slot = 30;
        // Issues one certificate, appends it to out and returns its key, which the caller needs
        // for signing the next one down.
        auto make = [&](const char* cn, const Ext& ext, bool ca, X509* issuer, EVP_PKEY* issuerKey) {
            ts::CertSpec spec({{"CN", cn}}, slot);
            spec.ca = ca;
            spec.extensions = ext;
            pki::Key key = pki::pooledRsaKey(slot++);
            keys_.push_back(key);
            // Without an issuer key the certificate is signed with its own, which is how the root
            // is made. release() passes ownership to the pki::Cert, which frees it with X509_free.
            out.push_back(pki::Cert(ts::makeCert(spec, key.get(), issuer, issuerKey ? issuerKey : key.get()).release(), X509_free));
            return key;
        };
        pki::Key issuerKey = make("Policy Root", {}, true, nullptr, nullptr);
        addToUserStore(u"ROOT", out.back());
        int n = 0;
        for (const Ext& ext : cas) {
            const std::string cn = "Policy CA " + std::to_string(++n);
            // A row that brings its own basicConstraints must not get the ones implied by the ca
            // flag as well, so the flag is turned off and the row's text stands.
            const bool hasBasic = std::any_of(ext.begin(), ext.end(), [](auto& e) { return e.first == "basicConstraints"; });
            // Taken before make() appends to out. After that back() is the new certificate, while
            // the X509 object behind this pointer stays where it is.
            X509* issuer = out.back().get();
            issuerKey = make(cn.c_str(), ext, !hasBasic, issuer, issuerKey.get());
            addToUserStore(u"CA", out.back());
        }
        // The leaf goes into no store; it is the last element of the result and is handed to
        // passes() directly.
        make("Policy Leaf", leaf, false, out.back().get(), issuerKey.get());
        return out;
    }
    bool passes(const pki::Cert& leaf, bool* namesExact = nullptr) {
        auto ctx = chaintest::context(leaf);
        // The chain is built for the test PKI's own moment, so the result does not depend on the
        // day the test runs.
        const platform::FILETIME at = atUnix(pki_->now).toFileTime();
        pc::PCCERT_CHAIN_CONTEXT raw = nullptr;
        EXPECT_TRUE(pc::CertGetCertificateChain(nullptr, ctx.get(), &at, nullptr, nullptr, 0, nullptr, &raw));
        // Takes ownership before any further step, so the chain is released on each way out of the
        // function.
        chaintest::ChainPtr owner(raw);
        bool exact = false;
        const bool ok = processCertificatePolicies(raw, exact);
        if (namesExact) *namesExact = exact;
        return ok;
    }
    std::vector<pki::Key> keys_;
};

TEST_F(PolicyCheckTest, PolicyTable) {
    const Ext p125 = {{"certificatePolicies", "1.2.5"}};
    const Ext p123 = {{"certificatePolicies", "1.2.3"}};
    const Ext any = {{"certificatePolicies", "2.5.29.32.0"}};
    // A skip count of 0 makes anyPolicy meaningless in the certificates below this CA. The leaf's
    // anyPolicy then no longer stands for 1.2.3, and the row fails where the one before it passes.
    const Ext anyInhibited = {{"certificatePolicies", "2.5.29.32.0"}, {"inhibitAnyPolicy", "0"}};
    // Two rows keep a pointer into this string, so it has to outlive the table.
    const std::string longSet = longPolicySet(60, "1.2.3");
    // cas lists the intermediates from the root down: {{}} is one CA without extensions. In the
    // path length row the first CA allows no further CA below it, yet a second one follows, so the
    // chain fails without any registry input.
    struct Case {
        const char* name;
        const char* explicitPolicy;   // null: no value
        const char* policySet;
        std::vector<Ext> cas;
        Ext leaf;
        bool passes;
    } const cases[] = {
        {"no inputs, no policies", nullptr, nullptr, {{}}, {}, true},
        {"explicit policy required, none asserted", "1", nullptr, {{}}, {}, false},
        {"required set not asserted", "1", "1.2.3;1.2.4", {p125}, p125, false},
        {"required set asserted", "1", "1.2.3;1.2.4", {p123}, p123, true},
        {"anyPolicy carries the set", "1", "1.2.3", {any}, any, true},
        {"inhibit-any-policy", "1", "1.2.3", {anyInhibited}, any, false},
        // The CA names a policy itself: OpenSSL 3.0 leaks its policy cache for policyConstraints without one.
        {"a CA requires an explicit policy", nullptr, nullptr,
         {{{"policyConstraints", "requireExplicitPolicy:0"}, {"certificatePolicies", "1.2.3"}}}, {}, false},
        {"set of separators only", "1", ";;", {p123}, p123, false},
        {"path length exceeded", nullptr, nullptr,
         {{{"basicConstraints", "critical,CA:TRUE,pathlen:0"}}, {}}, {}, false},
        // Read whole: a long set is a set, not anyPolicy.
        {"long set not asserted", "1", longSet.c_str(), {p125}, p125, false},
        {"long set asserted at its end", "1", longSet.c_str(), {p123}, p123, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both inputs are set for each row, and a null deletes the value, so nothing written for
        // one row carries over to the next.
        setInput("InitialExplicitPolicy", c.explicitPolicy);
        setInput("InitialPoliciesSet", c.policySet);
        const auto certs = chain(c.cas, c.leaf);
        bool exact = false;
        EXPECT_EQ(passes(certs.back(), &exact), c.passes);
        // The exact flag is checked only for chains that pass; the table makes no statement about
        // it after a failure.
        if (c.passes) {
            EXPECT_TRUE(exact);
        }
    }
}

TEST_F(PolicyCheckTest, InitialPolicySetValue) {
    const std::string longSet = longPolicySet(60, "1.2.3");
    // A missing value and an empty one are opposites: without a value the set is anyPolicy and
    // accepts whatever is asserted, while an empty value or bare separators give an empty set that
    // accepts nothing.
    struct Case {
        const char* name;
        const char* text;   // null: no value
        std::vector<std::string> expected;
    } const cases[] = {
        {"missing", nullptr, {"2.5.29.32.0"}},
        {"empty", "", {}},
        {"separators only", ";;", {}},
        {"empty pieces skipped", ";1.2.3;;1.2.4;", {"1.2.3", "1.2.4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setInput("InitialPoliciesSet", c.text);
        EXPECT_EQ(readInitialPolicySet(), c.expected);
    }
    setInput("InitialPoliciesSet", longSet.c_str());
    const std::vector<std::string> whole = readInitialPolicySet();
    // Sixty generated identifiers and the last one. A read cut off at 260 bytes would hold fewer
    // than 30 and lose "1.2.3".
    ASSERT_EQ(whole.size(), 61u);
    EXPECT_EQ(whole.back(), "1.2.3");
    // Present but not text: no policy is acceptable.
    platform::HKEY k = nullptr;
    // The key exists by now because setInput wrote a value into it above.
    ASSERT_EQ(platform::RegOpenKeyExA(platform::HKEY_LOCAL_MACHINE, kInputs, 0, platform::KEY_ALL_ACCESS, &k), 0);
    const platform::DWORD number = 1;
    ASSERT_EQ(platform::RegSetValueExA(k, "InitialPoliciesSet", 0, platform::REG_DWORD,
                                       reinterpret_cast<const platform::BYTE*>(&number), sizeof number),
              0);
    platform::RegCloseKey(k);
    // A value of the wrong type must not be treated as missing, since that would widen the set to
    // anyPolicy.
    EXPECT_EQ(readInitialPolicySet(), std::vector<std::string>());
}

TEST_F(PolicyCheckTest, FailedPolicyMakesEverythingUnknown) {
    setMachineText(kInputs, "InitialExplicitPolicy", "1");
    const Settings policy = {{u"Cryptography/Provider/CAPI/CheckChainPolicy", u"1"}};
    const CertValidationStatus s = validate(pki_->user.cert, policy);
    // A failed policy check overrides the rest: pol is 1 and the other states read 2, so no
    // partial result can be taken for a finding.
    EXPECT_EQ(describe(s), "sig=2 exp=2 nyv=2 untr=2 rev=2 self=2 fips=2 path=2 pol=1 code=0 mode=2");
    // Certificate and settings stay the same; the registry value alone turns the result round.
    setMachineText(kInputs, "InitialExplicitPolicy", "0");
    EXPECT_EQ(validate(pki_->user.cert, policy).policyInvalid, 0);
}

TEST(PolicyNames, TolerantComparison) {
    // Letter case, runs of spaces and enclosing quotes do not count, and a doubled quote inside
    // quotes equals a single one. The number of parts does count. Text that does not parse as a
    // name, including the empty one, matches nothing, not even itself, so the comparison must not
    // be shortened to an equality test first.
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool match;
    } const cases[] = {
        {u"CN=Test CA, O=Org", u"CN=Test CA, O=Org", true},
        {u"CN=test ca, O=ORG", u"CN=Test CA, O=Org", true},
        {u"CN=Test  CA, O=Org", u"CN=Test CA, O=Org", true},
        {u"CN=\"Test CA\", O=Org", u"CN=Test CA, O=Org", true},
        {u"CN=\"A, B\", O=Org", u"CN=\"A, B\", O=Org", true},
        {u"CN=\"Say \"\"hi\"\"\", O=Org", u"CN=Say \"hi\", O=Org", true},
        {u"CN=Test CA", u"CN=Test CA, O=Org", false},
        {u"CN=Test CB, O=Org", u"CN=Test CA, O=Org", false},
        {u"no equals sign", u"no equals sign", false},
        {u"CN=\"unterminated, O=Org", u"CN=\"unterminated, O=Org", false},
        {u"", u"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(namesMatch(c.a, c.b), c.match) << ansiOf(String(c.a)) << " | " << ansiOf(String(c.b));
}

}  // namespace
}  // namespace cryptotest
