/*
 * Holds one process-wide shared pointer behind a mutex. Both functions copy the pointer under the
 * lock, so a reader's object stays alive after a later store replaces it.
 */
#include "project/xol/control/bridgestate/CdutHolder.h"

#include <mutex>

namespace Bridge {
namespace {
std::mutex& cdutMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<CDUT::CDUTObj>& cdutSlot() {
    static std::shared_ptr<CDUT::CDUTObj> slot;
    return slot;
}
}  // namespace

void storeCdut(const std::shared_ptr<CDUT::CDUTObj>& cdut) {
    std::lock_guard lock(cdutMutex());
    cdutSlot() = cdut;
}

std::shared_ptr<CDUT::CDUTObj> currentCdut() {
    std::lock_guard lock(cdutMutex());
    return cdutSlot();
}
}  // namespace Bridge
