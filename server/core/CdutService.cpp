/*
 * Connects one update procedure to its three users: the start-up search, the scheduler's thread
 * and the request handler's update. The scheduled runs end early on the scheduler's own stop
 * request, the others on stopRequested_. An expiry reported by the handler's update reaches the
 * scheduler as a soft reset.
 */
#include "server/core/CdutService.h"

namespace Server {

// Members are built in the order the class declares them, and later ones take references to
// clock_, heartbeat_ and procedure_, so that order has to stay.
CdutService::CdutService(IUpdateServices& services, UpdateConfig config, std::string passPhrase,
                         std::function<bool()> stopRequested, std::function<void()> onSchedulerEnd,
                         IUpdateClock* clock)
    : clock_(clock ? *clock : systemClock_),
      stopRequested_(std::move(stopRequested)),
      heartbeat_([this] { return clock_.steadyNow(); }),
      procedure_(services, std::move(config), clock_, std::move(passPhrase)),
      scheduler_(clock_, heartbeat_,
                 {[this] {
                      DataUpdateProcedure::RunOptions options;
                      options.limit = UpdateLimit(clock_, kScheduledUpdateBudget,
                                                  [this] { return scheduler_.stopRequested(); });
                      options.recheckHeldSigner = true;
                      return procedure_.runDataUpdate(options);
                  },
                  std::move(onSchedulerEnd)}),
      handlerUpdate_(
          procedure_, clock_, [this](int64_t expiry) { scheduler_.sendSoftReset(expiry); }, kRequestPathUpdateBudget,
          kRequestPathUpdateInterval, stopRequested_) {}

CdutService::~CdutService() { stop(); }

std::optional<StartupTlsMaterial> CdutService::startupMaterial(const StartupWait& wait) {
    return obtainCdutAtStartup(
        [&](StartupTlsMaterial& material) {
            int flags = kStartupRun;
            int64_t expiry = 0;
            DataUpdateProcedure::RunOptions options;
            // A new limit for each attempt, so a slow one does not use up the time of the next.
            options.limit = UpdateLimit(clock_, kStartupUpdateBudget, stopRequested_);
            procedure_.run("", material.certificatePem, material.keyPem, flags, expiry, options);
            return flags;
        },
        wait, stopRequested_);
}

void CdutService::startScheduler() {
    // Assigning to a std::thread that is still joinable would terminate the program, so a second
    // call does nothing.
    if (!thread_.joinable()) thread_ = std::thread([this] { scheduler_.run(); });
}

void CdutService::stop() {
    // Covers a thread never started and one already joined, which lets the destructor follow an
    // explicit stop().
    if (!thread_.joinable()) return;
    scheduler_.sendStop();
    thread_.join();
}

}  // namespace Server
