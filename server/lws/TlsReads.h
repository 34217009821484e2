#pragma once
// What the server sees of the reads of each TLS connection it accepted, below the socket library: the
// library reads the client's decrypted bytes with SSL_read and asks SSL_pending whether TLS holds more, and
// the server's own definitions of both see every call first. The record of a connection starts with its
// first decrypted byte (its HTTP request) and lives in its TLS object, which frees it; only the service
// thread reads a connection, so everything here runs there.
//
// The record follows the client's frame headers (ClientFrameWatch), and counts how often the library asks
// for pending bytes without reading any: a library that parses what it holds, consumes none of it and asks
// again makes no progress, and would do so for good (see ConnectionEnding.h); past a bound it is told that
// nothing is pending, and the connection's owner is told to drop it.
#include "server/core/ServerLimits.h"
#include "server/lws/ClientFrameWatch.h"

namespace Server {

enum class TlsReadEvent {
    FrameFault,    // the client's bytes hold a frame no client may send (told once, from the read that brought it)
    ReadStalled,   // the library asks again and again for bytes it does not read (told once)
};
using TlsReadNotice = void (*)(void* owner, TlsReadEvent event);

// Null: nobody is told.
void setTlsReadNotice(TlsReadNotice notice);
// The owner the notice names for the TLS connection `ssl` (the socket library's connection); null clears it.
void setTlsReadOwner(const void* ssl, void* owner);
// The first frame no client may send that came on the connection; None for a TLS object whose reads are not
// watched.
ClientFrameWatch::Fault clientFrameFault(const void* ssl);

// How many times in a row the library may ask for pending bytes without reading before it is stopped.
constexpr unsigned kPendingAsksWithoutRead = Limits::kPendingAsksWithoutRead;

}  // namespace Server
