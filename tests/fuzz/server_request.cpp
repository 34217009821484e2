// What a page sends over the WebSocket: pieces of messages, joined by the message assembler and read as
// JSON requests by the protocol handler, on one connection (so that a ceremony's state carries from one
// message to the next). The bridge is the tests' stand-in: the page's text is what is fuzzed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"
#include "server/core/MessageAssembler.h"
#include "server/core/ProtocolHandler.h"
#include "tests/server/FakeBridge.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every level on, so that the page's text also goes through the log's escaping; the lines go nowhere.
    Server::setLogMask(~0);
    Server::logWriter().setOutput([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    ServerTest::FakeBridge bridge;
    ServerTest::FakeUpdate update;
    Server::ServerState state;
    state.fileVersion = "1.0.0.0";
    state.editionText = "Standard";
    Server::ProtocolHandler handler(bridge, update, state, {});
    {
        Server::Connection connection;
        ServerTest::RecordingSink sink;
        if (handler.onEstablished(connection, sink) == 0) {
            while (input.remaining_bytes() > 0) {
                const bool ends = input.ConsumeBool();
                const std::string piece = input.ConsumeRandomLengthString(1 << 16);
                if (handler.onReceive(connection, sink, piece.data(), piece.size(), ends) != 0) break;
            }
        }
        handler.onClosed(connection);
    }
    // Everything a connection buffered is given back when it closes, and every control is destroyed.
    if (Server::sharedBufferBudget().used() != 0 || bridge.live != 0) std::abort();
    return 0;
}
