#pragma once
// The real executable in a private machine set up as the ceremony end-to-end tests set it up: the test PKI
// with its CRLs and OCSP on loopback, the user's certificate imported, the registry values, the stand-in
// server product on the page's side.
#include <memory>
#include <string>

#include "tests/support/ceremony/CeremonyPki.h"
#include "tests/support/ceremony/PageClient.h"
#include "tests/support/ledrane/LedraneCeremony.h"
#include "tests/support/server/PrivateMachine.h"
#include "tests/support/server/ServerProcess.h"

namespace bench {

// Seconds of one ceremony as the page sees it, without the stand-in's own work (building and checking
// tokens), which a real server product does elsewhere.
struct CeremonyTiming {
    double seconds = 0;
    // The page's own CPU time within `seconds` (its TLS, WebSocket and JSON), timed by `timedCeremony` only:
    // what is left of `seconds` is the page waiting for the server.
    double pageCpu = 0;
    std::string error;  // empty when the final token verified
    double waited() const { return seconds - pageCpu; }
};

class CeremonyServer {
public:
    CeremonyServer();
    CeremonyServer(const CeremonyServer&) = delete;
    CeremonyServer& operator=(const CeremonyServer&) = delete;

    // Empty when the machine is set up and the server listens; else what failed.
    std::string start();
    void stop();
    int port() const { return port_; }
    pid_t pid() const { return server_.pid(); }
    std::string log() const { return machine_.log(); }
    testsupport::server::PrivateMachine& machine() { return machine_; }

    // Connect (TLS, WebSocket, greeting), load, choose, sign, checked by the stand-in.
    CeremonyTiming timedCeremony(int approvals);
    // The same, timed whole (stand-in included), as many pages at once would see it.
    CeremonyTiming wholeCeremony(int approvals);

private:
    testsupport::server::PrivateMachine machine_;
    testsupport::ceremony::ScopedCeremonyPki pki_;
    testsupport::server::ServerProcess server_;
    std::string setupError_;
    int port_ = 0;
};

Ledrane::CeremonyOptions benchCeremonyOptions();

}  // namespace bench
