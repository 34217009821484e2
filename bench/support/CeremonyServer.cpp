#include "bench/support/CeremonyServer.h"

#include <signal.h>

#include <filesystem>

#include "bench/support/BenchReport.h"
#include "tests/support/ceremony/RegistryValues.h"
#include "tests/support/ceremony/UserStore.h"
#include "tests/support/pki/TestPki.h"

namespace bench {

namespace fs = std::filesystem;
namespace ceremony = testsupport::ceremony;

Ledrane::CeremonyOptions benchCeremonyOptions() {
    return {Ledrane::Generation::V4, "4.0", Ledrane::Generation::V4, false};
}

CeremonyServer::CeremonyServer() : machine_({"qiv-bench", {"root"}, true}) {
    if (!machine_.error().empty()) {
        setupError_ = machine_.error();
        return;
    }
    // The product's default log level: a benchmark measures what a user runs.
    setupError_ = ceremony::prepareCeremonyMachine(ceremony::ceremonyPki(), (machine_.home() / "files").string());
}

// Port 0 stands for a server that is not listening, in which case `why` holds the reason.
std::string CeremonyServer::start() {
    if (!setupError_.empty()) return setupError_;
    server_.start(machine_.home() / "console.txt");
    std::string why;
    port_ = server_.waitForPort(&why);
    return port_ ? std::string() : why;
}

// Asks for an orderly exit first and kills the process only when that wait times out.
void CeremonyServer::stop() {
    server_.signal(SIGINT);
    if (server_.waitForExit() == testsupport::server::ServerProcess::kTimedOut) server_.kill();
    port_ = 0;
}

CeremonyTiming CeremonyServer::timedCeremony(int approvals) {
    CeremonyTiming t;
    const auto& pki = ceremony::ceremonyPki();
    X509* cert = pki.user.cert.get();
    Ledrane::Ceremony server(ceremony::serverProductKey(), benchCeremonyOptions());
    const std::string approvalXml = server.approvalXml(approvals);
    auto start = Clock::now();
    double cpuStart = threadCpuSeconds();
    std::string error;
    auto page = ceremony::PageClient::connect(port_, &error);
    if (!page) {
        t.error = "connect: " + error;
        return t;
    }
    const ceremony::Reply list = page->sendParams(approvalXml);
    if (list.type != "CERT_LIST") {
        t.error = "params: " + list.type + " " + list.errCode + " " + list.errMessage;
        return t;
    }
    ceremony::Reply last;
    const auto out = page->choose(cert, approvals, last);
    t.seconds = secondsSince(start);
    t.pageCpu = threadCpuSeconds() - cpuStart;
    // One entry is needed for each approval; on a shortfall `last` holds the reply that explains
    // it.
    if (out.size() != static_cast<size_t>(approvals)) {
        t.error = "certName: " + last.type + " " + last.errCode + " " + last.errMessage;
        return t;
    }
    std::vector<std::string> hashTokens;
    try {
        hashTokens = server.answer(out);
    } catch (const std::exception& e) {
        t.error = std::string("client token: ") + e.what();
        return t;
    }
    start = Clock::now();
    cpuStart = threadCpuSeconds();
    const ceremony::Reply done = page->sendHashTokens(hashTokens);
    t.seconds += secondsSince(start);
    t.pageCpu += threadCpuSeconds() - cpuStart;
    if (done.type != "SIGNED_TOKEN") {
        t.error = "inToken: " + done.type + " " + done.errCode + " " + done.errMessage;
        return t;
    }
    t.error = server.checkSignedToken(done.signedToken, testsupport::pki::certDer(cert));
    return t;
}

CeremonyTiming CeremonyServer::wholeCeremony(int approvals) {
    CeremonyTiming t;
    const auto start = Clock::now();
    std::string error;
    auto page = ceremony::PageClient::connect(port_, &error);
    if (!page) {
        t.error = "connect: " + error;
        return t;
    }
    Ledrane::Ceremony server(ceremony::serverProductKey(), benchCeremonyOptions());
    t.error = ceremony::runCeremony(*page, server, ceremony::ceremonyPki().user.cert.get(), approvals);
    t.seconds = secondsSince(start);
    return t;
}

}  // namespace bench
