#pragma once
// A private machine set up for whole ceremonies against the real executable: the ceremony PKI installed,
// the user's certificate in "MY", server authentication off. Starts and restarts the server and opens pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ceremony/CeremonyPki.h"
#include "tests/support/ceremony/PageClient.h"
#include "tests/support/ceremony/RegistryValues.h"
#include "tests/support/ceremony/UserStore.h"
#include "tests/support/ledrane/LedraneCeremony.h"
#include "tests/support/server/PrivateMachine.h"
#include "tests/support/server/ServerProcess.h"

namespace loadtest {

namespace fs = std::filesystem;
using testsupport::ceremony::PageClient;
using testsupport::ceremony::Reply;

// What a fresh page may wait for each step (handshake, greeting, a reply) in a test of a hostile client: below
// every stall such a client could cause (the 5 s a judged connection may take to end, the library's own 5 s
// time-outs), and still far above what a server that serves at all needs, busy or under the sanitizers.
constexpr int kFreshPageSeconds = 3;

class CeremonyServer : public ::testing::Test {
protected:
    testsupport::server::PrivateMachine machine{{"qiv-load", {"root"}, true}};
    const fs::path home = machine.home();
    testsupport::ceremony::ScopedCeremonyPki pki_;
    testsupport::server::ServerProcess server_;
    int port = 0;

    void SetUp() override {
        ASSERT_EQ(machine.error(), "");
        ASSERT_EQ(testsupport::ceremony::prepareCeremonyMachine(pki(), (home / "files").string()), "");
    }
    void TearDown() override {
        server_.kill();
        if (HasFailure()) std::cerr << "--- server log ---\n" << machine.log().substr(0, 20000);
    }

    static const testsupport::pki::TestPki& pki() { return testsupport::ceremony::ceremonyPki(); }
    static const Ledrane::SigningKey& serverKey() { return testsupport::ceremony::serverProductKey(); }

    void start() {
        server_.start(home / "console.txt");
        std::string why;
        port = server_.waitForPort(&why);
        ASSERT_NE(port, 0) << why;
    }
    std::unique_ptr<PageClient> connect() {
        std::string error;
        auto page = PageClient::connect(port, &error);
        EXPECT_TRUE(page) << error;
        return page;
    }
    // A whole ceremony of `approvals` documents on a new page; empty when its final token verifies.
    std::string wholeCeremony(int approvals = 1) {
        std::string error;
        auto page = PageClient::connect(port, &error);
        if (!page) return "connect: " + error;
        Ledrane::Ceremony product(serverKey(), {});
        return testsupport::ceremony::runCeremony(*page, product, pki().user.cert.get(), approvals);
    }
    // What a crashed or sanitizer-stopped server leaves in its log or on its console.
    std::string crashTraces() const {
        const std::string text = machine.log() + server_.console();
        for (const char* sign : {"AddressSanitizer", "LeakSanitizer", "runtime error:", "terminate called",
                                 "Segmentation fault", "Aborted"})
            if (text.find(sign) != std::string::npos) return sign;
        return "";
    }
    // SIGINT, then the exit code (0 for a clean end, sanitizers included) once the server has ended within
    // `limit`.
    int stop(std::chrono::seconds limit = std::chrono::seconds(120)) {
        server_.signal(SIGINT);
        const int code = server_.waitForExit(limit);
        if (code == testsupport::server::ServerProcess::kTimedOut)
            ADD_FAILURE() << "the server did not end after SIGINT:\n" << server_.threadStates();
        return code;
    }
};

}  // namespace loadtest
