// The CAM server's reply: a header whose length comes from the peer, then the body with the status word.
// Read through the same function the client uses, from the fuzz bytes instead of a socket.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/lib/framework/cryptocam/CamProtocol.h"
#include "common/lib/framework/util/Exception.h"

namespace Cam = Korvath::Crypto::Cam;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t offset = 0;
    auto receive = [&](uint8_t* out, size_t n) {
        // A peer may send less than announced: that is a short read.
        if (n > size - offset) return false;
        std::memcpy(out, data + offset, n);
        offset += n;
        return true;
    };
    auto send = [](const uint8_t*, size_t) { return true; };
    Korvath::Crypto::CertValidationStatus result;
    try {
        Cam::readReply(receive, send, result);
    } catch (const Korvath::Util::Exception&) {
        // Refusals and the statuses that stand for an exception.
    }
    return 0;
}
