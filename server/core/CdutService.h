#pragma once
// The CDUT side of the running server: the update procedure, the scheduler and its thread, the heartbeat.
// The scheduler thread is stopped and joined by stop() and on destruction, so every exit path joins it; every
// update run is bounded by a deadline and by the stop request, so that joining never waits on the network.
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "server/core/CdutAtStartup.h"
#include "server/core/DataUpdateProcedure.h"
#include "server/core/DupScheduler.h"

namespace Server {

// Time for everything of one update run (100 ns units): the request handler's code-17 run, each start-up
// attempt and the daily run.
constexpr int64_t kRequestPathUpdateBudget = 30LL * 10'000'000;
constexpr int64_t kStartupUpdateBudget = 120LL * 10'000'000;
constexpr int64_t kScheduledUpdateBudget = 10LL * 60 * 10'000'000;
// The request handler's code-17 runs start at most this often (100 ns units).
constexpr int64_t kRequestPathUpdateInterval = 5LL * 60 * 10'000'000;

class CdutService {
public:
    // `passPhrase`: the TLS key's pass phrase, already decrypted. `stopRequested`: the server is asked to
    // stop (SIGINT, the stop event); it ends the request handler's and the start-up runs early. `clock`: the
    // system clock when null (tests let days pass at once).
    CdutService(IUpdateServices& services, UpdateConfig config, std::string passPhrase,
                std::function<bool()> stopRequested, std::function<void()> onSchedulerEnd,
                IUpdateClock* clock = nullptr);
    ~CdutService();

    // Start-up's search for a CDUT with its retries; the TLS material found, or empty for the built-in one;
    // nullopt when the server was asked to stop meanwhile.
    std::optional<StartupTlsMaterial> startupMaterial(const StartupWait& wait);
    std::string currentCertificatePath() { return procedure_.currentCertificatePath(); }
    // The request handler's code-17 update and SOFT RESET.
    IDataUpdate& handlerUpdate() { return handlerUpdate_; }

    void startScheduler();
    void touchHeartbeat() { heartbeat_.touch(); }
    // STOP to the scheduler and join its thread (once).
    void stop();

private:
    SystemUpdateClock systemClock_;
    IUpdateClock& clock_;
    std::function<bool()> stopRequested_;
    Heartbeat heartbeat_;
    DataUpdateProcedure procedure_;
    DupScheduler scheduler_;
    DataUpdate handlerUpdate_;
    std::thread thread_;
};

}  // namespace Server
