// The WebSocket server in this process: it needs the TLS key's pass phrase only while it makes its context,
// and it ends connections that stay quiet for the idle limit.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "material/BuiltinMaterial.h"
#include "server/core/TlsFiles.h"
#include "server/core/TlsPassphrase.h"
#include "server/lws/LwsServer.h"
#include "tests/server/FakeBridge.h"
#include "tests/support/memory/FreedMemoryWatch.h"
#include "tests/support/wsclient/WsClient.h"

namespace {
using namespace Server;

// A loopback port nobody listens on right now.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The TLS files and the configuration of a server on two free loopback ports, removed with the object.
struct ServerSetUp {
    std::string folder;
    std::string passphrase;
    TlsFiles files;
    LwsServerConfig config;
    ServerTest::FakeBridge bridge;
    ServerTest::FakeUpdate update;
    ServerState state;
    ProtocolHandler handler{bridge, update, state, {}};

    static std::string makeFolder() {
        char pattern[] = "/tmp/lws-server-XXXXXX";
        return mkdtemp(pattern);
    }
    static std::string decrypted() {
        std::string p(Meridane::Material::encryptedPassphrase());
        return decryptKeyPassphrase(p) ? p : std::string();
    }
    ServerSetUp() : folder(makeFolder()), passphrase(decrypted()), files(createTlsFiles("", "", folder, "")) {
        state.editionText = "Standard";
        config.certificatePath = files.certificate.path();
        config.keyPath = files.key.path();
        config.caPath = files.ca.path();
        config.keyPassphrase = passphrase;
        config.ports = {freePort(), freePort()};
    }
    ~ServerSetUp() {
        files.removeAll();
        std::filesystem::remove_all(folder);
    }
    std::unique_ptr<LwsServer> create() {
        return LwsServer::create(handler, config, [] { return std::vector<std::string>{}; });
    }
};

TEST(LwsServer, ForgetsThePassPhraseOnceItsContextIsMade) {
    ServerSetUp setUp;
    ASSERT_FALSE(setUp.passphrase.empty());
    size_t leftBehind = 0;
    {
        testsupport::memory::FreedMemoryWatch watch(setUp.passphrase);
        auto server = setUp.create();
        ASSERT_TRUE(server);
        server.reset();
        leftBehind = watch.totalHits();
    }
    EXPECT_EQ(leftBehind, 0u);
}

// The sweep of idle connections, with the limit shortened from ten minutes to two seconds: a page that stays
// quiet is closed; one that asks now and then is not.
TEST(LwsServer, APageQuietForTheIdleLimitIsClosedAndOneThatAsksIsKept) {
    ServerSetUp setUp;
    setUp.config.idleLimit = std::chrono::seconds(2);
    auto server = setUp.create();
    ASSERT_TRUE(server);
    std::atomic<bool> done{false};
    std::thread service([&] {
        while (!done) server->service();
    });
    std::string error;
    auto quiet = TestSupport::WsClient::connect("127.0.0.1", server->port(), &error);
    auto asking = TestSupport::WsClient::connect("127.0.0.1", server->port(), &error);
    ASSERT_TRUE(quiet && asking) << error;
    ASSERT_TRUE(quiet->receive() && asking->receive());   // VERSION
    // Four seconds of asking twice a second: twice the limit.
    bool askingAnswered = true;
    for (int i = 0; i < 8; ++i) {
        askingAnswered = askingAnswered && asking->sendText("{}") && asking->receive().has_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_TRUE(askingAnswered);
    // The limit, the sweep's second and a generous margin for a busy machine.
    EXPECT_TRUE(quiet->closedWithin(std::chrono::seconds(10)));
    EXPECT_TRUE(asking->sendText("{}") && asking->receive().has_value());
    done = true;
    server->cancel();
    service.join();
}

}  // namespace
