#include "server/core/CdutService.h"

namespace Server {

CdutService::CdutService(IUpdateServices& services, UpdateConfig config, std::function<std::string()> passPhrase,
                         std::function<void()> onSchedulerEnd)
    : heartbeat_([this] { return clock_.steadyNow(); }),
      procedure_(services, std::move(config), systemUpdateClock(), std::move(passPhrase)),
      scheduler_(clock_, heartbeat_, {[this] { return procedure_.runDataUpdate(); }, std::move(onSchedulerEnd)}),
      handlerUpdate_(
          procedure_, [this](int64_t expiry) { scheduler_.sendSoftReset(expiry); }, kRequestPathUpdateBudget) {}

CdutService::~CdutService() { stop(); }

StartupTlsMaterial CdutService::startupMaterial(const std::string& passPhrase, const StartupWait& wait) {
    return obtainCdutAtStartup(
        [&](StartupTlsMaterial& material) {
            int flags = kStartupRun;
            int64_t expiry = 0;
            procedure_.run(passPhrase, "", material.certificatePem, material.keyPem, flags, expiry);
            return flags;
        },
        wait);
}

void CdutService::startScheduler() {
    if (!thread_.joinable()) thread_ = std::thread([this] { scheduler_.run(); });
}

void CdutService::stop() {
    if (!thread_.joinable()) return;
    scheduler_.sendStop();
    thread_.join();
}

}  // namespace Server
