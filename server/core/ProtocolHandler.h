#pragma once
// The "execute" protocol without the socket library: events of one connection in, replies out.
#include <atomic>
#include <functional>
#include <string>

#include "server/core/Bridge.h"
#include "server/core/Connection.h"
#include "server/core/DataUpdate.h"
#include "server/core/ReplySender.h"
#include <rapidjson/fwd.h>

namespace Server {

struct ServerState {
    LogSettings settings;
    std::string fileVersion;
    std::string editionText;
    std::atomic<int> remainingCeremonies{250};
};

struct HandlerHooks {
    std::function<void()> rotateLog;       // on every new connection
    std::function<void()> requestStop;     // after the last permitted ceremony
};

class ProtocolHandler {
public:
    ProtocolHandler(IBridge& bridge, IDataUpdate& update, ServerState& state, HandlerHooks hooks);

    // Return values follow the socket library: 0 keeps the connection, -1 closes it.
    int onEstablished(Connection& c, IReplySink& out);
    // `messageEnds`: the piece completes the message (final fragment, nothing of the frame outstanding).
    int onReceive(Connection& c, IReplySink& out, const char* data, size_t length, bool messageEnds);
    void onClosed(Connection& c);

private:
    // Takes the message: the parse rewrites it in place.
    int dispatch(Connection& c, IReplySink& out, std::string message);
    int onParams(Connection& c, IReplySink& out, const rapidjson::Value& params);
    int onCertName(Connection& c, IReplySink& out, const rapidjson::Value& certName);
    int onInToken(Connection& c, IReplySink& out, const rapidjson::Value& inToken);
    int sendCertList(Connection& c, IReplySink& out);
    int sendError(IReplySink& out, const std::string& message, int code, const std::string& module,
                  const std::vector<int>& subCodes = {}, const CertInfo& details = {});

    IBridge& bridge_;
    IDataUpdate& update_;
    ServerState& state_;
    HandlerHooks hooks_;
};

}  // namespace Server
