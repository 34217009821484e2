// A whole ceremony as a user meets it: Debian's chromium, headless, loads the web service's signing page from
// loopback HTTP and runs the ceremony with its own WebSocket against the real executable over wss. The browser
// trusts the server's certificate only through its NSS database, made by tools/trust-browser.sh as a user
// would; certificate checks stay on.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/browser/CeremonySite.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/ceremony/CeremonyPki.h"
#include "tests/support/ceremony/RegistryValues.h"
#include "tests/support/ceremony/UserStore.h"
#include "tests/support/ledrane/LedraneCeremony.h"
#include "tests/support/server/PrivateMachine.h"
#include "tests/support/server/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using testsupport::browser::CeremonySite;
using testsupport::browser::HeadlessChromium;
using testsupport::browser::PageOutcome;

constexpr std::chrono::seconds kPageLimit{120};

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command, its standard error with its output.
CommandResult run(const std::string& command) {
    CommandResult r;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    if (!pipe) return r;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) r.output.append(buffer, n);
    const int status = ::pclose(pipe.release());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string sourceDir() { return std::getenv("MERIDANE_SOURCE_DIR"); }
// The issuer of the certificate the seeded default setup serves: the build's localhost CA.
std::string serverCa() { return std::string(std::getenv("MERIDANE_MATERIAL_PATH")) + "/localhost-ca.pem"; }

class BrowserCeremony : public ::testing::Test {
protected:
    testsupport::server::PrivateMachine machine{{"qiv-browser", {"root"}, true}};
    const fs::path home = machine.home();
    // The browser user's home: its NSS database, Firefox profile and chromium's profile.
    const fs::path browserHome = home / "browser";
    testsupport::ceremony::ScopedCeremonyPki pki_;
    testsupport::server::ServerProcess server_;
    HeadlessChromium chromium_;
    int port = 0;

    void SetUp() override {
        ASSERT_FALSE(HeadlessChromium::executable().empty()) << "chromium is not installed: run tools/setup.sh";
        ASSERT_EQ(run("command -v certutil").status, 0) << "certutil is not installed: run tools/setup.sh";
        ASSERT_EQ(machine.error(), "");
        const auto& pki = testsupport::ceremony::ceremonyPki();
        ASSERT_EQ(testsupport::ceremony::prepareCeremonyMachine(pki, (home / "files").string()), "");
        ASSERT_TRUE(testsupport::ceremony::setProductValue(platform::HKEY_CURRENT_USER, "Meridane Halvern\\Loganddetails",
                                                           "LogLevel", "31"));
        fs::create_directories(browserHome);
        server_.start(home / "console.txt");
        std::string why;
        port = server_.waitForPort(&why);
        ASSERT_NE(port, 0) << why;
    }
    void TearDown() override {
        chromium_.kill();
        server_.kill();
        if (HasFailure()) {
            std::cerr << "--- chromium log ---\n" << chromium_.log().substr(0, 20000);
            std::cerr << "--- server log ---\n" << machine.log().substr(0, 20000);
        }
    }

    // The trust script for the browser user; the system store it looks at (for what an earlier version left
    // there) is an empty folder of the test, never the machine's.
    CommandResult trustServerCa() {
        return run("HOME='" + browserHome.string() + "' MERIDANE_SYSTEM_CA_FOLDER='" +
                   (browserHome / "no-system-store").string() + "' bash '" + sourceDir() +
                   "/tools/trust-browser.sh' '" + serverCa() + "'");
    }

    // Opens the signing page in chromium and waits for what the page reports.
    std::optional<PageOutcome> runPage(CeremonySite& site) {
        chromium_.open(browserHome, site.pageUrl());
        auto outcome = site.waitForOutcome(kPageLimit, [this] { return chromium_.ended(); });
        if (!outcome) ADD_FAILURE() << "no outcome from the page; requests:\n" << site.requestLog();
        return outcome;
    }
};

TEST_F(BrowserCeremony, TrustingTheServerCaInItsNssDatabaseTheBrowserSignsAWholeCeremony) {
    // A Firefox profile for the script to find, as Firefox leaves one.
    const fs::path firefox = browserHome / ".mozilla" / "firefox" / "x1y2z3.default-esr";
    fs::create_directories(firefox);
    ASSERT_EQ(run("certutil -N -d 'sql:" + firefox.string() + "' --empty-password").status, 0);
    const CommandResult first = trustServerCa();
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(first.output.find("system store"), std::string::npos) << first.output;
    // Run again, it changes nothing.
    const CommandResult again = trustServerCa();
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.output.find("now trusts"), std::string::npos) << again.output;
    for (const fs::path& db : {browserHome / ".pki" / "nssdb", firefox}) {
        const CommandResult list = run("certutil -L -d 'sql:" + db.string() + "'");
        EXPECT_NE(list.output.find("C,,"), std::string::npos) << db << ":\n" << list.output;
        EXPECT_NE(list.output.find("meridane-qiv localhost CA "), std::string::npos) << db << ":\n" << list.output;
    }

    const auto& pki = testsupport::ceremony::ceremonyPki();
    Ledrane::Ceremony ceremony(testsupport::ceremony::serverProductKey(),
                               {Ledrane::Generation::V4, "4.0", Ledrane::Generation::V4, false});
    CeremonySite site(ceremony, 2, "wss://localhost:" + std::to_string(port), fs::path(sourceDir()) / "tests/browser/page");
    const auto outcome = runPage(site);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->error, "") << "at " << outcome->step;
    EXPECT_EQ(ceremony.checkSignedToken(outcome->signedToken, testsupport::pki::certDer(pki.user.cert.get())), "");
}

TEST_F(BrowserCeremony, WithoutTheServerCaTheBrowserRefusesTheConnection) {
    // The user's NSS database exists but holds nothing of ours: the browser must refuse the certificate.
    fs::create_directories(browserHome / ".pki" / "nssdb");
    ASSERT_EQ(run("certutil -N -d 'sql:" + (browserHome / ".pki" / "nssdb").string() + "' --empty-password").status, 0);
    Ledrane::Ceremony ceremony(testsupport::ceremony::serverProductKey(), {});
    CeremonySite site(ceremony, 1, "wss://localhost:" + std::to_string(port), fs::path(sourceDir()) / "tests/browser/page");
    const auto outcome = runPage(site);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->step, "connect") << outcome->error;
    EXPECT_TRUE(outcome->signedToken.empty());
    // Chromium names the cause in its log: net::ERR_CERT_AUTHORITY_INVALID is net error -202.
    const std::string log = chromium_.log();
    EXPECT_TRUE(log.find("ERR_CERT_AUTHORITY_INVALID") != std::string::npos ||
                log.find("net_error -202") != std::string::npos);
}

}  // namespace
