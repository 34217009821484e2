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

struct UpdateClock {
    std::function<int64_t()> wallNow;     // 100 ns units since 1970
    std::function<int64_t()> steadyNow;   // 100 ns units, steady
};
UpdateClock systemUpdateClock();

class DataUpdateProcedure {
public:
    using CdutPtr = std::shared_ptr<CDUT::CDUTObj>;

    DataUpdateProcedure(IUpdateServices& services, UpdateConfig config, UpdateClock clock,
                        std::function<std::string()> passPhrase);

    // One run. A second concurrent run returns at once with flags and expiry untouched. The text outputs
    // change only when TLS material was extracted and its key decrypted. `budget` (100 ns units, 0 = none)
    // stops trying further endpoints once spent.
    void run(const std::string& passPhrase, const std::string& currentCertificatePath, std::string& chainOut,
             std::string& keyOut, int& flags, int64_t& expiry, int64_t budget = 0);
    // The scheduler's and the request handler's entry: compares with localhost.pem of the data folder.
    UpdateResult runDataUpdate(int64_t budget = 0);

    std::vector<std::string> endpoints();
    // The data folder with a trailing "/", or empty when it cannot be determined.
    std::string dataFolder();
    std::string currentCertificatePath();

    int downloadCdut(const std::vector<std::string>& urls, CdutPtr& out, int64_t budget = 0);
    void loadLatestCdut(CdutPtr& cdut, int& flags);
    bool validateCdutSigner(const CdutPtr& cdut);
    void refreshTlsArtifacts(const CDUT::TlsArtifacts& artifacts, const std::string& passPhrase,
                             const std::string& currentCertificatePath, std::string& chainOut, std::string& keyOut,
                             int& flags, int64_t& expiry);

private:
    int64_t nowSeconds() const { return clock_.wallNow() / 10'000'000; }
    // Verified and signer-checked; throws what the verification throws.
    bool acceptable(const CdutPtr& cdut, const char* source, const std::string& where);

    IUpdateServices& services_;
    UpdateConfig config_;
    UpdateClock clock_;
    std::function<std::string()> passPhrase_;
    std::mutex runMutex_;
};

// The request handler's and the scheduler's view of the procedure and the scheduler.
class DataUpdate : public IDataUpdate {
public:
    DataUpdate(DataUpdateProcedure& procedure, std::function<void(int64_t)> softReset, int64_t budget)
        : procedure_(procedure), softReset_(std::move(softReset)), budget_(budget) {}
    UpdateResult run() override;
    void softReset(int64_t expiry) override { softReset_(expiry); }

private:
    DataUpdateProcedure& procedure_;
    std::function<void(int64_t)> softReset_;
    int64_t budget_;
};

}  // namespace Server
