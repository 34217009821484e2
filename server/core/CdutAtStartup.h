#pragma once
// Start-up's search for a valid CDUT: one run, then up to 12 retries after waits of 5, 10, ... 60 s.
#include <functional>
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

StartupTlsMaterial obtainCdutAtStartup(const StartupUpdateRun& run, const StartupWait& wait);

}  // namespace Server
