#pragma once
// The CDUT currently in force, shared between the server's threads and the bridge.
#include <memory>

namespace CDUT {
class CDUTObj;
}

namespace Bridge {
void storeCdut(const std::shared_ptr<CDUT::CDUTObj>& cdut);
std::shared_ptr<CDUT::CDUTObj> currentCdut();
}  // namespace Bridge
