#pragma once
// What the server keeps for one WebSocket connection.
#include <functional>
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

    // Told when a ceremony begins or takes a step (true) and when it ends (false): a connection whose
    // ceremony is in progress keeps its place when the connections are full.
    std::function<void(bool inProgress)> ceremonyNotice;

    // A ceremony began or took a step on this connection.
    void ceremonyMoved() {
        if (ceremonyNotice) ceremonyNotice(true);
    }
    // The ceremony on this connection ends, or the next one starts: its pending hash tokens go. The bridge
    // ends its side at the same requests ("params", a new or failed "certName", the finish, the close).
    void endCeremony() {
        receivedHashes.clear();
        expectedHashes = 0;
        if (ceremonyNotice) ceremonyNotice(false);
    }
};

}  // namespace Server
