#pragma once
// How the server ends a connection it has judged (replies left unread, a frame no browser sends, a request
// it refuses to hold): never by returning -1 from a callback while replies are still on their way.
//
// Asked to close while it still holds unsent output, the socket library (4.1.6) first waits to flush it, and
// in that state its read path takes no input: each service pass parses the bytes it already holds for the
// connection, consumes none, sees that TLS still holds decrypted bytes, and parses the same bytes again,
// without end and without returning to the service loop. A client that floods and reads nothing thus took
// the whole server, for good. Here a judged connection stays open a little longer instead: its input is
// read and ignored, what is already on its way may still reach it, and then it gets its close frame; a
// client that takes nothing is dropped without either once a short time has passed.
//
// Which way a connection ends, and why, is kept in the connection table (ConnectionTable.h); these are the
// library calls of each way.
#include <libwebsockets.h>

#include "server/core/ConnectionTable.h"
#include "server/core/ServerLimits.h"

namespace Server {

// How long a judged connection may take to receive what is already on its way before its close frame.
constexpr int kEndingSeconds = Limits::kEndingSeconds;

// EndWay::Close: from now on the caller ignores the connection's input, writes nothing more to it, and
// answers its writable callback with finishClosing.
void startClosing(lws* wsi);
// The close frame, once the library has sent what it held; the callback returns the result (-1: close).
int finishClosing(lws* wsi, const ConnectionEnd& end);
// EndWay::Drop: at the start of the next service pass, without a close frame and without flushing.
void dropConnection(lws* wsi);

}  // namespace Server
