/*
 * Repeats the update run until it yields a valid CDUT, the retries are used up or a stop is
 * requested. The result tells these endings apart: the material found, empty material, or nullopt
 * for a stop. Key text is wiped when a stop ends the search and before each retry.
 */
#include "server/core/CdutAtStartup.h"

#include "server/core/AppLog.h"
#include "server/core/CdutTlsKey.h"
#include "server/core/DataUpdate.h"
#include "server/core/LogLevels.h"

namespace Server {
namespace {
// Says where the CDUT came from: a download, or the copy kept from an earlier one.
void logFound(int flags, int attempts) {
    if (flags & kCdutAdopted)
        appLog(kLogNotice, "Successfully downloaded CDUT after %d attempts.\n", attempts);
    else
        appLog(kLogNotice, "Using the valid CDUT of the local storage folder (attempt %d).\n", attempts);
}
}  // namespace

std::optional<StartupTlsMaterial> obtainCdutAtStartup(const StartupUpdateRun& run, const StartupWait& wait,
                                                      const std::function<bool()>& stopRequested) {
    constexpr int kRetries = 12;
    auto stopping = [&] { return stopRequested && stopRequested(); };
    StartupTlsMaterial material;
    // A run may have found the CDUT's key in the clear: nothing but the caller's copy keeps it.
    auto stopped = [&] {
        wipe(material.keyPem);
        return std::nullopt;
    };
    int flags = run(material);
    // Checked before the flags, so a run that finds a CDUT while the server is being stopped still
    // ends in nullopt.
    if (stopping()) return stopped();
    if (!(flags & kNoValidCdut)) {
        logFound(flags, 1);
        return material;
    }
    appLog(kLogError, "Failed to find a valid CDUT at startup. Retrying...\n");
    for (int k = 1; k <= kRetries; ++k) {
        // Over all 12 retries the waits add up to 390 s, on top of the time the runs take.
        if (!wait(5 * k) || stopping()) return stopped();
        // Wiped first, because the assignment below does not promise to clear the old key's bytes.
        wipe(material.keyPem);
        material = StartupTlsMaterial{};
        flags = run(material);
        if (stopping()) return stopped();
        if (!(flags & kNoValidCdut)) {
            // k counts retries, not attempts: success on the first retry (k = 1) is logged as
            // attempt 2.
            logFound(flags, k + 1);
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
