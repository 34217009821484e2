#pragma once
// The thin libwebsockets side of the server: the context on the first free port of the list, the
// "execute" protocol's callback handing every event to the protocol core, and the service pass.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/core/PeerFilter.h"
#include "server/core/ProtocolHandler.h"
#include "server/core/ServerLimits.h"

struct lws_context;

namespace Server {

struct LwsServerConfig {
    std::string certificatePath;
    std::string keyPath;
    std::string caPath;
    std::string keyPassphrase;   // read only while the context is made; wipe it once create() returned
    std::vector<int> ports;
    // Time without anything received after which a connection ends; tests shorten it.
    std::chrono::seconds idleLimit{Limits::kIdleConnectionSeconds};
};

class LwsServer {
public:
    // nullptr when no port of the list could be opened.
    static std::unique_ptr<LwsServer> create(ProtocolHandler& handler, const LwsServerConfig& config,
                                             AddressLister ownAddresses);
    ~LwsServer();
    LwsServer(const LwsServer&) = delete;
    LwsServer& operator=(const LwsServer&) = delete;

    int port() const { return port_; }
    // One service pass; returns within about 50 ms. Negative when the library failed.
    int service();
    // Safe from a signal handler and from other threads: makes a waiting service pass return.
    void cancel();
    // Closes every open connection with 1001 (going away) and serves until they are closed or a short
    // bound has passed.
    void closeAll();
    int openConnections() const;

private:
    struct Impl;
    explicit LwsServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// Routes the library's own log lines through the server's log writer with the given mask.
void setLwsLogMask(int mask);

}  // namespace Server
