#pragma once
// Start-up's search for a valid CDUT: one run, then up to 12 retries after waits of 5, 10, ... 60 s. A stop
// request (SIGINT, the stop event) during the search stops the server instead of starting it.
#include <functional>
#include <optional>
#include <string>

namespace Server {

struct StartupTlsMaterial {
    std::string certificatePem;   // empty: the built-in material is used
    std::string keyPem;
};

// One start-up run of the update procedure: returns its flags and fills the material when found.
using StartupUpdateRun = std::function<int(StartupTlsMaterial& material)>;
// Waits the given seconds; false when the wait was cut short (the server is stopping).
using StartupWait = std::function<bool(int seconds)>;

// The material found (empty for the built-in one), or nullopt when the server was asked to stop.
std::optional<StartupTlsMaterial> obtainCdutAtStartup(const StartupUpdateRun& run, const StartupWait& wait,
                                                      const std::function<bool()>& stopRequested);

}  // namespace Server
