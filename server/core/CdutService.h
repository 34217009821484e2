#pragma once
// The CDUT side of the running server: the update procedure, the scheduler and its thread, the heartbeat.
// The scheduler thread is stopped and joined by stop() and on destruction, so every exit path joins it.
#include <functional>
#include <memory>
#include <thread>

#include "server/core/CdutAtStartup.h"
#include "server/core/DataUpdateProcedure.h"
#include "server/core/DupScheduler.h"

namespace Server {

// The request handler's run stops trying further endpoints after this long (100 ns units).
constexpr int64_t kRequestPathUpdateBudget = 30LL * 10'000'000;

class CdutService {
public:
    CdutService(IUpdateServices& services, UpdateConfig config, std::function<std::string()> passPhrase,
                std::function<void()> onSchedulerEnd);
    ~CdutService();

    // Start-up's search for a CDUT with its retries; the TLS material found, or empty for the built-in one.
    StartupTlsMaterial startupMaterial(const std::string& passPhrase, const StartupWait& wait);
    std::string currentCertificatePath() { return procedure_.currentCertificatePath(); }
    // The request handler's code-17 update and SOFT RESET.
    IDataUpdate& handlerUpdate() { return handlerUpdate_; }

    void startScheduler();
    void touchHeartbeat() { heartbeat_.touch(); }
    // STOP to the scheduler and join its thread (once).
    void stop();

private:
    SystemSchedulerClock clock_;
    Heartbeat heartbeat_;
    DataUpdateProcedure procedure_;
    DupScheduler scheduler_;
    DataUpdate handlerUpdate_;
    std::thread thread_;
};

}  // namespace Server
