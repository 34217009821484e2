/*
 * Runs CRL fetches over LDAP against a real slapd that is loaded with the test PKI's lists, and
 * checks which bytes come back, which failures are logged and how long a fetch may take. Most
 * tests build an LDIF, start the directory and call fetch_ldap_crl with a URI whose attribute
 * list, scope and base select the entries. Others go below it to the platform LDAP layer, where
 * they check size limits and the connect across several addresses. The deadline tests change
 * process-wide fetch limits, and one also the host resolver, so they put these back before they
 * end.
 */
#include <gtest/gtest.h>

#include "project/xol/control/nativebridgecrypto/CrlDownload.h"
#include "project/xol/control/nativebridgecrypto/RevocationCache.h"
#include "tests/project/xol/control/nativebridgecrypto/ValidationFixture.h"
#include "tests/support/ldap/SlapdServer.h"

namespace {
namespace pki = testsupport::pki;
using testsupport::ldap::ldifBinary;
using testsupport::ldap::SlapdOptions;
using testsupport::ldap::SlapdServer;

class LdapCrl : public nbctest::ValidationTest {
protected:
    // Parents come before their children and a blank line ends each entry. Only cn=CA holds
    // revocation lists: the intermediate's CRL as the certificate list and the root's as the
    // authority list, next to a certificate that must not be mistaken for either.
    std::string ldif() const {
        std::string crl = pki::asString(pki::crlDer(testPki->intermediateCrl.get()));
        std::string rootCrl = pki::asString(pki::crlDer(testPki->rootCrl.get()));
        std::string cert = pki::asString(pki::certDer(testPki->intermediate.cert.get()));
        return "dn: dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: test\no: Test\n\n"
               "dn: cn=Empty,dc=test\nobjectClass: applicationProcess\ncn: Empty\n\n"
               "dn: cn=CA,dc=test\nobjectClass: applicationProcess\nobjectClass: certificationAuthority\ncn: CA\n" +
               ldifBinary("cACertificate;binary", cert) + ldifBinary("certificateRevocationList;binary", crl) +
               ldifBinary("authorityRevocationList;binary", rootCrl) + "\n";
    }
    std::unique_ptr<SlapdServer> start(bool requireAuthentication = false) {
        SlapdOptions options;
        options.ldif = ldif();
        options.requireAuthentication = requireAuthentication;
        auto slapd = std::make_unique<SlapdServer>(options);
        // An ASSERT cannot be used in a function that returns a value, so a directory that failed
        // to start is reported here and the test runs on.
        EXPECT_TRUE(slapd->running()) << slapd->error();
        return slapd;
    }
    // X509_CRL_cmp compares issuer names only, which tells this list from the root's but not from
    // another list of the same CA. The lookup of the revoked serial settles that; 1 means it is
    // listed as revoked.
    bool isIntermediateCrl(const Nbc::Bytes& bytes) const {
        auto crl = Nbc::parseCrl(bytes.data(), bytes.size());
        return crl && X509_CRL_cmp(crl.get(), testPki->intermediateCrl.get()) == 0 &&
               X509_CRL_get0_by_serial(crl.get(), nullptr, X509_get0_serialNumber(testPki->revoked.cert.get())) == 1;
    }
};

TEST_F(LdapCrl, TheCrlIsFoundInALaterEntryOfASubtreeSearch) {
    auto slapd = start();
    Nbc::Bytes out;
    // The search starts at dc=test, which has no CRL itself, so the fetch has to go on through the
    // entries until one yields a value. The logged dn shows which entry was reached.
    ASSERT_EQ(Nbc::fetch_ldap_crl(slapd->url() + "/dc=test?certificateRevocationList;binary?sub?(objectClass=*)", out), 0);
    EXPECT_TRUE(isIntermediateCrl(out));
    EXPECT_TRUE(log.contains(4, "| NB CRYPTO | dn: cn=CA,dc=test\n"));
}

TEST_F(LdapCrl, WithoutAnAttributeListTheCrlAttributesWinOverOtherValues) {
    auto slapd = start();
    Nbc::Bytes out;
    ASSERT_EQ(Nbc::fetch_ldap_crl(slapd->url() + "/cn=CA,dc=test", out), 0);
    // Both the certificate list and the authority list may answer here, so the test only asks that
    // the bytes parse as a CRL, which the entry's CA certificate would not.
    EXPECT_TRUE(Nbc::parseCrl(out.data(), out.size()));
}

TEST_F(LdapCrl, ADownloadThroughAnLdapUriIsCachedOnDisk) {
    auto slapd = start();
    const std::string uri = slapd->url() + "/cn=CA,dc=test?certificateRevocationList;binary";
    // The certificate is given the LDAP URI as its distribution point, so that the list fetched
    // from there belongs to it.
    pki::Cert user = pki::withDistributionPoints(testPki->user.cert.get(), {{uri}});
    X509* ca = testPki->intermediate.cert.get();
    Nbc::X509CrlHolder crl = Nbc::download_crl({uri}, Nbc::CRLDF_DO_DOWNLOAD, ca, user.get());
    ASSERT_TRUE(crl);
    EXPECT_EQ(X509_CRL_cmp(crl.get(), testPki->intermediateCrl.get()), 0);
    slapd->stop();
    // The directory is stopped and the flag asks for the local cache, so only a stored copy can
    // answer.
    EXPECT_TRUE(Nbc::download_crl({uri}, Nbc::CRLDF_TRY_LOCAL_CACHE, ca, user.get()));
}

TEST_F(LdapCrl, FailuresAreReportedWithTheirCause) {
    auto refusing = start(true);
    struct Case {
        std::string uri;
        const char* line;
    };
    // Each stage fails in its own way: a port that is no number stops at parsing, an empty host at
    // setting up the connection, and a refused connection, missing authentication or an unknown
    // base at the query.
    const Case cases[] = {
        {refusing->url() + "/dc=test?certificateRevocationList;binary?sub", "Error querying LDAP URI ["},
        {"ldap://127.0.0.1:9/dc=test", "Error querying LDAP URI ["},   // nothing listens there
        {"ldap:///dc=test?certificateRevocationList;binary", "Error initializing LDAP connection. LDAP URI ["},
        {"ldap://127.0.0.1:port/dc=test", "Error parsing LDAP URI ["},
        {refusing->url() + "/dc=nothing", "Error querying LDAP URI ["},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        // The buffer starts with one byte, so finding it empty afterwards proves that a failed
        // fetch clears it.
        Nbc::Bytes out{1};
        EXPECT_NE(Nbc::fetch_ldap_crl(c.uri, out), 0);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(log.containsText(c.line));
    }
}

TEST_F(LdapCrl, ASearchWithoutValuesFindsNothing) {
    auto slapd = start();
    Nbc::Bytes out;
    // The entry exists and the search succeeds, but it has no such attribute. That still counts as
    // a failure, with a log line other than the one for a query error.
    EXPECT_EQ(Nbc::fetch_ldap_crl(slapd->url() + "/cn=Empty,dc=test?certificateRevocationList;binary", out), -1);
    EXPECT_TRUE(log.containsText("Failed to download CRL from LDAP URI ["));
}

}  // namespace

#include <cstdlib>
#include <future>

#include "platform/ldap/Ldap.h"
#include "project/xol/control/nativebridgecrypto/FetchBudget.h"
#include "tests/support/http/SilentServer.h"

namespace {

// With this variable set, libldap skips its configuration files and its other environment
// variables, so the settings of the machine cannot alter a fetch.
TEST(LdapStartUp, NoLdapConfigurationIsReadFromTheStart) {
    // Set while the library loads, before any thread or any LDAP call of this process.
    const char* value = std::getenv("LDAPNOINIT");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "1");
}

TEST_F(LdapCrl, ASearchPastTheSizeLimitAnswersWithTheFirstEntries) {
    SlapdOptions options;
    options.ldif = "dn: dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: test\no: Test\n\n";
    // Seven entries against a limit of four. The filter below leaves out dc=test, which is not an
    // applicationProcess, so it takes none of the four places.
    for (int i = 0; i < 7; ++i)
        options.ldif += "dn: cn=E" + std::to_string(i) + ",dc=test\nobjectClass: applicationProcess\ncn: E" +
                        std::to_string(i) + "\n\n";
    SlapdServer slapd(options);
    ASSERT_TRUE(slapd.running()) << slapd.error();
    namespace wl = platform::ldap;
    std::u16string host = u"127.0.0.1";
    wl::PLDAP ld = wl::ldap_initW(host.c_str(), slapd.port());
    ASSERT_NE(ld, nullptr);
    ASSERT_EQ(wl::ldap_connect(ld, nullptr), wl::kLdapSuccess);
    wl::LDAPMessage* result = nullptr;
    EXPECT_EQ(wl::ldap_search_ext_sW(ld, u"dc=test", wl::kLdapScopeSubtree, u"(objectClass=applicationProcess)", nullptr, 0,
                                     nullptr, nullptr, nullptr, 4, &result),
              wl::kLdapSizelimitExceeded);
    // The limit is reported as an error code, yet the entries that arrived before it are handed
    // over. The caller must therefore read and free the result even though the code is not
    // success.
    ASSERT_NE(result, nullptr);
    int entries = 0;
    for (wl::LDAPMessage* e = wl::ldap_first_entry(ld, result); e; e = wl::ldap_next_entry(ld, e)) ++entries;
    EXPECT_EQ(entries, 4);
    wl::ldap_msgfree(result);
    wl::ldap_unbind(ld);
}

TEST_F(LdapCrl, ADirectoryThatNeverAnswersIsLeftAtTheDeadline) {
    testsupport::http::SilentServer silent;
    // The limit is set before the worker opens its budget, so that the budget starts from two
    // seconds.
    Nbc::fetchLimits().overallMs = 2000;
    auto done = std::async(std::launch::async, [&] {
        Nbc::FetchBudgetScope budget;
        Nbc::Bytes out;
        return Nbc::fetch_ldap_crl("ldap://" + silent.hostPort() + "/cn=CA,dc=test?certificateRevocationList", out);
    });
    // Well past the deadline, well short of the session's own operation time-out.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // get() waits for the worker to finish, so the limits are not reset below while a fetch still
    // runs under them.
    EXPECT_NE(done.get(), 0);
    // One connection means that the fetch did not try again after the silence.
    EXPECT_EQ(silent.connectionCount(), 1u);
    Nbc::resetFetchLimits();
}

// A name lookup that hangs holds the fetch, and the validation lock around it, no longer than what is left
// of the deadline; the lookup is left behind.
TEST_F(LdapCrl, ANameLookupThatHangsIsLeftAtTheDeadline) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    // The lookup may outlive this test, so the resolver holds its own copy of the shared future
    // and refers to nothing on the stack. The sixty seconds bound the abandoned thread should the
    // promise never be set.
    platform::ldap::setHostResolver([released](const std::string&) {
        released.wait_for(std::chrono::seconds(60));
        return std::vector<std::string>{"127.0.0.1"};
    });
    Nbc::fetchLimits().overallMs = 1500;
    auto done = std::async(std::launch::async, [] {
        Nbc::FetchBudgetScope budget;
        Nbc::Bytes out;
        return Nbc::fetch_ldap_crl("ldap://ca.invalid/cn=CA,dc=test?certificateRevocationList", out);
    });
    // Well past the deadline, well short of the stalled lookup.
    const std::future_status status = done.wait_for(std::chrono::seconds(20));
    // The clean-up comes before the assertion, because a failed ASSERT leaves the test at once and
    // later tests would then run with the stalled resolver and the short limit. Setting the
    // promise first also lets the lookup end, so that waiting for the worker cannot hang on it.
    release->set_value();
    platform::ldap::setHostResolver(nullptr);
    Nbc::resetFetchLimits();
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_NE(done.get(), 0);
    EXPECT_TRUE(log.containsText("Error querying LDAP URI [ldap://ca.invalid/"));
}

}  // namespace

#include "tests/support/http/StalledListener.h"

namespace {

TEST_F(LdapCrl, TheSearchAsksForTheUrisAttributesOrTheCrlAttributesAndAFewEntries) {
    const std::string crl = pki::asString(pki::crlDer(testPki->intermediateCrl.get()));
    const std::string cert = pki::asString(pki::certDer(testPki->intermediate.cert.get()));
    const auto entry = [&](const std::string& dn, bool holdsCrl) {
        std::string text = "dn: " + dn + "\nobjectClass: applicationProcess\n";
        if (holdsCrl)
            text += "objectClass: certificationAuthority\n" + ldifBinary("cACertificate;binary", cert) +
                    ldifBinary("certificateRevocationList;binary", crl) + ldifBinary("authorityRevocationList;binary", crl);
        // The cn is cut out of the dn: in "cn=Early0,ou=Early,dc=test" the comma is at 9, so six
        // characters from position 3 give "Early0".
        return text + "cn: " + dn.substr(3, dn.find(',') - 3) + "\n\n";
    };
    SlapdOptions options;
    options.ldif = "dn: dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: test\no: Test\n\n"
                   "dn: cn=CertOnly,dc=test\nobjectClass: applicationProcess\nobjectClass: strongAuthenticationUser\n"
                   "cn: CertOnly\n" + ldifBinary("userCertificate;binary", cert) + "\n";
    // Six entries each; the CRL is in the first of "Early" and in the last of "Late".
    for (const char* ou : {"Early", "Late"}) {
        options.ldif += "dn: ou=" + std::string(ou) + ",dc=test\nobjectClass: organizationalUnit\nou: " + ou + "\n\n";
        // The index that holds the CRL is 0 under "Early" and 5 under "Late". With four entries
        // returned, indexes 0 to 3 are seen, so the first is found and the second is not. This
        // relies on the directory answering in the order of loading.
        for (int i = 0; i < 6; ++i)
            options.ldif += entry("cn=" + std::string(ou) + std::to_string(i) + ",ou=" + ou + ",dc=test",
                                  i == (ou[0] == 'E' ? 0 : 5));
    }
    SlapdServer slapd(options);
    ASSERT_TRUE(slapd.running()) << slapd.error();
    const struct {
        const char* name;
        std::string path;
        int rc;
        std::string value;
    } cases[] = {
        // Without a list only the CRL attributes travel: another binary value of the entry is never taken.
        {"no attribute list", "/cn=CertOnly,dc=test", -1, ""},
        {"the URI's attribute list", "/cn=CertOnly,dc=test?userCertificate;binary", 0, cert},
        // At most four entries come back: the answer past the limit still serves, a later entry is not read.
        {"CRL in the first of six entries", "/ou=Early,dc=test??one", 0, crl},
        {"CRL in the last of six entries", "/ou=Late,dc=test??one", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Nbc::Bytes out;
        EXPECT_EQ(Nbc::fetch_ldap_crl(slapd.url() + c.path, out), c.rc);
        // On failure the expected value is empty, so the rows with -1 also check that no stray
        // bytes are left behind.
        EXPECT_EQ(std::string(out.begin(), out.end()), c.value);
    }
}

// Every address of a host that takes no connection shares the one time-out of the connect.
TEST(LdapConnect, AddressesThatNeverAnswerShareOneTimeOut) {
    namespace wl = platform::ldap;
    std::vector<std::unique_ptr<testsupport::http::StalledListener>> stalled;
    std::vector<std::string> addresses;
    for (int i = 0; i < 10; ++i) {
        const std::string address = "127.0.0." + std::to_string(20 + i);
        // The first listener takes a free port and the others reuse its number, because the
        // session has a single port for all the addresses it tries.
        stalled.push_back(std::make_unique<testsupport::http::StalledListener>(address, i ? stalled[0]->port() : 0));
        addresses.push_back(address);
    }
    wl::PLDAP ld = wl::ldap_initW(u"127.0.0.1", stalled[0]->port());
    ASSERT_NE(ld, nullptr);
    // One second is shared by ten addresses. Were it granted to each, the connect would take about
    // ten seconds, so the five allowed below tell the two apart and leave room for a slow machine.
    auto done = std::async(std::launch::async, [&] { return wl::connectToAddresses(ld, addresses, 1000); });
    // Far beyond the time-out, far below ten addresses given the time-out each.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(done.get(), wl::kLdapSuccess);
    // The worker uses the session, so it is released only after get() has returned.
    wl::ldap_unbind(ld);
}

TEST_F(LdapCrl, TheConnectGoesOnToTheNextAddress) {
    auto slapd = start();
    namespace wl = platform::ldap;
    wl::PLDAP ld = wl::ldap_initW(u"127.0.0.1", slapd->port());
    ASSERT_NE(ld, nullptr);
    // Nothing listens on the first address: refused at once, and the second serves the search.
    ASSERT_EQ(wl::connectToAddresses(ld, {"127.0.0.2", "127.0.0.1"}, 10000), wl::kLdapSuccess);
    wl::LDAPMessage* result = nullptr;
    // The search shows that the session is bound to the address that answered; a success code from
    // the connect alone would not prove it usable.
    EXPECT_EQ(wl::ldap_search_ext_sW(ld, u"cn=CA,dc=test", wl::kLdapScopeBase, nullptr, nullptr, 0, nullptr, nullptr,
                                     nullptr, 0, &result),
              wl::kLdapSuccess);
    EXPECT_NE(wl::ldap_first_entry(ld, result), nullptr);
    wl::ldap_msgfree(result);
    wl::ldap_unbind(ld);
}

}  // namespace
