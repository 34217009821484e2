// Certificate validation with the revocation data cached: the product's validation entry that the ceremony
// uses (the user's stores, the chain engine, the revocation sources, the verifier) against a bare
// X509_verify_cert of the same chain with the same CRLs.
//   validation_bench [calls=200]
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/support/BenchReport.h"
#include "bench/support/CryptoFloor.h"
#include "project/xol/control/bridgebase/LogTargets.h"
#include "project/xol/control/nativebridgecrypto/ChainValidation.h"
#include "tests/support/ceremony/CeremonyPki.h"
#include "tests/support/ceremony/UserStore.h"
#include "tests/support/server/PrivateMachine.h"

namespace {
// The server logs nothing of this at its default level.
void quiet(int, const char*, ...) {}
}  // namespace

int main(int argc, char** argv) {
    using namespace bench;
    Bridge::logTargets() = {quiet, quiet, quiet, quiet};
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    testsupport::server::PrivateMachine machine({"qiv-bench", {"root"}, false});
    testsupport::ceremony::ScopedCeremonyPki scopedPki;
    const auto& pki = testsupport::ceremony::ceremonyPki();
    const std::string name = "certificate validation, revocation cached";
    std::filesystem::create_directories(machine.home() / "files");
    if (std::string error = machine.error().empty()
                                ? testsupport::ceremony::installPki(pki, (machine.home() / "files").string())
                                : machine.error();
        !error.empty()) {
        failedRow(name, error);
        return 1;
    }
    const testsupport::pki::Bytes der = testsupport::pki::certDer(pki.user.cert.get());
    const Meridane::Util::ByteBuffer buffer(der.data(), static_cast<int>(der.size()));
    auto validate = [&buffer] {
        Meridane::Crypto::CertStatus status;
        return nbcValidateCert(buffer, status) == 0 && status.getOverallStatus(0x10000) == 0;
    };
    // The first call fetches and caches the revocation data.
    if (!validate()) {
        failedRow(name, "the user's certificate does not validate");
        return 1;
    }
    BareVerifier bare(pki);
    if (!bare.verify(pki.user.cert.get())) {
        failedRow(name, "the bare verifier refuses the user's certificate");
        return 1;
    }
    std::vector<double> product, floor, ratios;
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        const bool ok = validate();
        product.push_back(secondsSince(start));
        start = Clock::now();
        const bool bareOk = bare.verify(pki.user.cert.get());
        floor.push_back(secondsSince(start));
        if (!ok || !bareOk) {
            failedRow(name, "a validation failed on call " + std::to_string(i));
            return 1;
        }
        ratios.push_back(product.back() / floor.back());
    }
    row(name + " (median of " + std::to_string(calls) + ")", milliseconds(median(product)),
        milliseconds(median(floor)) + " bare", ratioOf(ratios), std::nullopt, std::nullopt);
    return 0;
}
