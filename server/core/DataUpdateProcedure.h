#pragma once
// The CDUT update: fetch the signed configuration token from its endpoints, check its signature and signer,
// keep the newer of it and the held or stored one (held by the bridge, stored as cdut.txt), and take the TLS
// server certificate and key it carries.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/DataUpdate.h"
#include "server/core/DataUpdateClock.h"
#include "server/core/DataUpdateLimit.h"
#include "server/core/UpdateServices.h"

namespace CDUT {
class CDUTObj;
struct TlsArtifacts;
}  // namespace CDUT

namespace Server {

struct UpdateConfig {
    std::string builtinEndpoints;   // ";"-separated, used without a valid signed QIV_CDUT_URLS
    std::string signerHost;         // the CN the signer must carry, exactly
    std::string localAppData;       // LOCALAPPDATA; empty: unknown
    std::string tlsKeyPem;          // the built-in encrypted TLS key the CDUT's key is encrypted to
};

// What a run is asked to do besides the update itself.
struct UpdateRunOptions {
    UpdateLimit limit;
    bool recheckHeldSigner = false;   // the daily run judges the held CDUT's signer again
};

class DataUpdateProcedure {
public:
    using CdutPtr = std::shared_ptr<CDUT::CDUTObj>;

    // `passPhrase` is the TLS key's pass phrase, decrypted once by the caller: no run decrypts it again.
    DataUpdateProcedure(IUpdateServices& services, UpdateConfig config, IUpdateClock& clock, std::string passPhrase);

    using RunOptions = UpdateRunOptions;

    // One run. A second concurrent run returns at once with flags and expiry untouched. The text outputs
    // change only when TLS material was extracted, its key decrypted and found to match its certificate.
    // The limit ends the run early; what was found until then counts.
    void run(const std::string& currentCertificatePath, std::string& chainOut, std::string& keyOut, int& flags,
             int64_t& expiry, const RunOptions& options = {});
    // The scheduler's and the request handler's entry: compares with localhost.pem of the data folder and
    // keeps no key.
    UpdateResult runDataUpdate(const RunOptions& options = {});

    std::vector<std::string> endpoints();
    // The data folder with a trailing "/", or empty when it cannot be determined.
    std::string dataFolder();
    std::string currentCertificatePath();

    int downloadCdut(const std::vector<std::string>& urls, CdutPtr& out, const UpdateLimit& limit = {});
    // The held CDUT, or the stored one while none is held: both judged, the stored one handed to the bridge.
    CdutPtr loadHeldCdut(const std::string& folder, const RunOptions& options = {});
    // Keeps the newer of `cdut` (downloaded) and `held`; a newer download is handed to the bridge and stored.
    void chooseLatestCdut(CdutPtr& cdut, const CdutPtr& held, const std::string& folder, int& flags);
    // loadHeldCdut, then chooseLatestCdut.
    void loadLatestCdut(CdutPtr& cdut, int& flags, const RunOptions& options = {});
    bool validateCdutSigner(const CdutPtr& cdut, const UpdateLimit& limit = {});
    void refreshTlsArtifacts(const CDUT::TlsArtifacts& artifacts, const std::string& currentCertificatePath,
                             std::string& chainOut, std::string& keyOut, int& flags, int64_t& expiry);

private:
    enum class SignerVerdict { Valid, Invalid, Undetermined, OutOfTime };
    // The data folder, logged.
    std::string storageFolder();
    SignerVerdict judgeSigner(const CdutPtr& cdut, const UpdateLimit& limit);
    // Drops a held CDUT that has expired or whose signer no longer holds; true when it was dropped.
    bool dropStaleHeldCdut(CdutPtr& held, const RunOptions& options);
    int64_t nowSeconds() const { return clock_.wallNow() / 10'000'000; }

    IUpdateServices& services_;
    UpdateConfig config_;
    IUpdateClock& clock_;
    std::string passPhrase_;
    std::mutex runMutex_;
};

// The request handler's view of the procedure and the scheduler. A page can ask for a run with every request
// (a token signer nobody trusts), and the run holds the service thread: runs are spaced out, and a request in
// between is answered with what the last run left in the bridge.
class DataUpdate : public IDataUpdate {
public:
    // Each run gets `budget` (100 ns units) for everything and ends early once `stopRequested` says so; a run
    // starts at most once per `interval` (100 ns units).
    DataUpdate(DataUpdateProcedure& procedure, IUpdateClock& clock, std::function<void(int64_t)> softReset,
               int64_t budget, int64_t interval, std::function<bool()> stopRequested)
        : procedure_(procedure),
          clock_(clock),
          softReset_(std::move(softReset)),
          budget_(budget),
          interval_(interval),
          stopRequested_(std::move(stopRequested)) {}
    // A run, or nothing (no flags) while the last run is less than the interval ago.
    UpdateResult run() override;
    void softReset(int64_t expiry) override { softReset_(expiry); }

private:
    DataUpdateProcedure& procedure_;
    IUpdateClock& clock_;
    std::function<void(int64_t)> softReset_;
    int64_t budget_;
    int64_t interval_;
    std::function<bool()> stopRequested_;
    bool ranBefore_ = false;
    int64_t lastStart_ = 0;   // steady
};

}  // namespace Server
