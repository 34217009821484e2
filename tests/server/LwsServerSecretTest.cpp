// The WebSocket server needs the TLS key's pass phrase only while it makes its context.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "material/BuiltinMaterial.h"
#include "server/core/TlsFiles.h"
#include "server/core/TlsPassphrase.h"
#include "server/lws/LwsServer.h"
#include "tests/server/FakeBridge.h"
#include "tests/support/memory/FreedMemoryWatch.h"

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

TEST(LwsServer, ForgetsThePassPhraseOnceItsContextIsMade) {
    char pattern[] = "/tmp/lws-secret-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    std::string passphrase(Meridane::Material::encryptedPassphrase());
    ASSERT_TRUE(decryptKeyPassphrase(passphrase));
    TlsFiles files = createTlsFiles("", "", folder, "");
    ServerTest::FakeBridge bridge;
    ServerTest::FakeUpdate update;
    ServerState state;
    ProtocolHandler handler(bridge, update, state, {});
    LwsServerConfig config;
    config.certificatePath = files.certificate.path();
    config.keyPath = files.key.path();
    config.caPath = files.ca.path();
    config.keyPassphrase = passphrase;
    config.ports = {freePort(), freePort()};
    size_t leftBehind = 0;
    {
        testsupport::memory::FreedMemoryWatch watch(passphrase);
        auto server = LwsServer::create(handler, config, [] { return std::vector<std::string>{}; });
        ASSERT_TRUE(server);
        server.reset();
        leftBehind = watch.totalHits();
    }
    EXPECT_EQ(leftBehind, 0u);
    files.removeAll();
    std::filesystem::remove_all(folder);
}

}  // namespace
