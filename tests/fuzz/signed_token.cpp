// The tokens the server product sends through the page (signed approval tokens and signed hash tokens of
// every protocol generation), read and checked by the ceremony's verification flow. The certificate and
// signature checks answer yes, so that the session and client-data-hash checks behind them are reached.
// First byte: bit 0 hash token, bit 1 unsigned tokens allowed, bit 2 a session record is held.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/lib/util/ByteBuffer.h"
#include "common/lib/util/Exception.h"
#include "project/xol/control/ceremony/SessionNonce.h"
#include "project/xol/control/ceremony/TokenVerification.h"
#include "project/xol/control/qivprotocol/SignedToken.h"
#include "tests/fuzz/FuzzQuietLogs.h"
#include "tests/fuzz/FuzzScratch.h"

using Meridane::Util::ByteBuffer;
namespace Sig = Korvath::SigCtrl;

namespace {

// The session setting is read from the emulated machine's registry: an empty one of our own.
fuzz::ScratchFolder scratch(true);

void quiet(int, const char*, ...) {}

ByteBuffer sessionRecord() {
    static const ByteBuffer record = [] {
        ByteBuffer r;
        Meridane::Util::String text;
        Sig::make_session_nonce([](int n) { return ByteBuffer(n, Meridane::Util::zero_fill); }, r, text);
        return r;
    }();
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietBridgeLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t mode = data[0];
    Sig::TokenVerifier verifier;
    verifier.rootName = (mode & 1) ? "signed-hash-token" : "signed-approval-token";
    verifier.checkCertificate = [](const ByteBuffer&, const std::vector<Meridane::Util::String>&) { return true; };
    verifier.checkSignature = [](const ByteBuffer&, const ByteBuffer&, const ByteBuffer&) { return true; };
    verifier.log = quiet;
    ByteBuffer token(data + 1, static_cast<int>(size - 1));
    ByteBuffer session = (mode & 4) ? sessionRecord() : ByteBuffer();
    const ByteBuffer expectedHash(32, Meridane::Util::zero_fill);
    Sig::QivUnhandledCriticalExtension critical;
    Korvath::QivProtocol::SignedToken parsed(&critical);
    try {
        Sig::check_received_token(verifier, token, (mode & 2) != 0, session, expectedHash, parsed);
    } catch (const Meridane::Util::Exception&) {
        // The export's own catch turns these into a code.
    }
    return 0;
}
