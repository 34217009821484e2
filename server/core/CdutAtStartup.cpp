#include "server/core/CdutAtStartup.h"

#include "server/core/AppLog.h"
#include "server/core/DataUpdate.h"
#include "server/core/LogLevels.h"

namespace Server {

StartupTlsMaterial obtainCdutAtStartup(const StartupUpdateRun& run, const StartupWait& wait) {
    constexpr int kRetries = 12;
    StartupTlsMaterial material;
    int flags = run(material);
    if (!(flags & kNoValidCdut)) {
        appLog(kLogNotice, "Successfully downloaded CDUT after %d attempts.\n", 1);
        return material;
    }
    appLog(kLogError, "Failed to find a valid CDUT at startup. Retrying...\n");
    for (int k = 1; k <= kRetries; ++k) {
        if (!wait(5 * k)) return StartupTlsMaterial{};
        material = StartupTlsMaterial{};
        flags = run(material);
        if (!(flags & kNoValidCdut)) {
            appLog(kLogNotice, "Successfully downloaded CDUT after %d attempts.\n", k + 1);
            return material;
        }
        if (k < kRetries)
            appLog(kLogNotice, "Failed to find a valid CDUT at startup. Retrying...\n");
        else
            appLog(kLogWarning,
                   "Failed to find a valid CDUT at startup after %d attempts. The application will use hard-coded "
                   "configuration.\n",
                   kRetries);
    }
    return StartupTlsMaterial{};
}

}  // namespace Server
