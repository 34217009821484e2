#pragma once
// What the request handler needs of the CDUT update and the update scheduler.
#include <cstdint>

namespace Server {

// Result flags of one update run.
constexpr int kCdutAdopted = 0x01;
constexpr int kNewerTlsCert = 0x02;
constexpr int kCriticalError = 0x04;
constexpr int kStartupRun = 0x08;
constexpr int kNoValidCdut = 0x10;

struct UpdateResult {
    int flags = 0;
    int64_t expiry = 0;   // 100 ns since 1970; set with kNewerTlsCert
};

class IDataUpdate {
public:
    virtual ~IDataUpdate() = default;
    // One run of the update procedure on the calling thread.
    virtual UpdateResult run() = 0;
    // SOFT RESET to the scheduler, carrying the expiry of the certificate in use.
    virtual void softReset(int64_t expiry) = 0;
};

}  // namespace Server
