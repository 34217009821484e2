#include "project/xol/control/api/NotBuilt.h"

namespace Bridge {

std::string notBuiltText(const std::string& what) { return what + " is not available in this build of LumoBridge."; }

void beforeLoad(CControl*&) {}

void getMParameters(CControl*&, std::string&, std::string&, std::string& err, int& code) {
    err = notBuiltText("Loading the approval parameters");
    code = kParametersMissing;
}

void resHash1(CControl*&, std::string&, Meridane::Util::ByteBuffer&, unsigned int& count) {
    // Nothing is counted, so the server never finishes a ceremony on a token it could not read.
    count = 0;
}

}  // namespace Bridge
