#pragma once
// Marks a hand-made token as verified, so that tests and fuzz programs reach the payload readers without a
// real signature.
#include "project/xol/control/nativebridgecrypto/CdutObj.h"

namespace CDUT {
struct CdutTestAccess {
    static void markVerified(CDUTObj& cdut) { cdut.verified_ = true; }
};
}  // namespace CDUT
