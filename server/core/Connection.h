#pragma once
// What the server keeps for one WebSocket connection.
#include <memory>
#include <string>
#include <vector>

#include "server/core/Bridge.h"
#include "server/core/MessageAssembler.h"
#include "server/core/PageErrorLog.h"

namespace Server {

struct Connection {
    CControl* control = nullptr;
    MessageAssembler assembler;
    // Decoded hash tokens of this connection's ceremony, not yet finished.
    std::vector<std::string> receivedHashes;
    // Number of approvals of the current ceremony (hash-calculation requests sent).
    size_t expectedHashes = 0;
    // The error lines this connection's requests may still cause.
    PageErrorLog pageErrors;

    // The ceremony on this connection ends, or the next one starts: its pending hash tokens go. The bridge
    // ends its side at the same requests ("params", a new or failed "certName", the finish, the close).
    void endCeremony() {
        receivedHashes.clear();
        expectedHashes = 0;
    }
};

}  // namespace Server
