#pragma once
// Every limit the server sets on what its clients may hold or take, in one place; the README's table of
// limits states the same numbers. Per message, per connection, for all connections together, and in time.
#include <cstddef>

namespace Server::Limits {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// --- One message ---
// A request larger than this is refused as a whole (ERROR 10) and its connection stays open; a frame whose
// header announces more than this closes its connection at once (1009), before any of its payload is waited for.
constexpr size_t kMessageBytes = 16 * kMiB;
// A message still unfinished after this holds input for nothing: its connection is closed.
constexpr int kUnfinishedMessageSeconds = 15;
// Arrays and objects nested deeper than this are refused (ERROR 10) before the request is parsed: the
// parse's memory grows with the nesting. The protocol's requests nest two levels ({"params":{...}}); a
// parse of 32 levels costs a few kilobytes.
constexpr size_t kRequestNesting = 32;
// A request of more values than this (array elements, members and their names) is refused the same way:
// a value takes 16 bytes or more to parse where its text may take 2. The protocol's requests hold a few
// dozen values.
constexpr size_t kRequestValues = 4096;
// (The XML of a token a request carries is bounded the same way by the bridge library, before it is parsed:
// kMaxXmlNesting and kMaxXmlNodes in project/xol/control/qivprotocol/XmlInput.h.)

// --- Unfinished input of all connections together ---
constexpr size_t kInputBudgetBytes = 64 * kMiB;
// Part of the input budget kept for messages of an ordinary size: a message past kLargeMessageBytes may not
// hold input in it.
constexpr size_t kInputReserveBytes = 16 * kMiB;
constexpr size_t kLargeMessageBytes = 1 * kMiB;

// --- Replies a client leaves unread ---
// One connection: past this, its next request closes it (1008).
constexpr size_t kUnreadRepliesPerConnection = 1 * kMiB;
// All connections together: a reply that does not fit closes the connection that has left replies unread
// the longest, until it fits (or the one replying is that connection).
constexpr size_t kUnreadRepliesBudgetBytes = 16 * kMiB;

// --- Connections ---
// Open connections still served, those in their TLS or WebSocket handshake included. A request buys no
// place: past the cap the connection quiet the longest (nothing received) gives way to the newcomer,
// whatever it has sent, unless a ceremony is in progress on it, from its "params" or "certName" to its end or
// its session time-out ("ClientSessionTimeout", 30 s by default, counted from its last step). The newcomer
// is refused only when every place holds a ceremony in progress.
constexpr int kConnections = 256;
// With few descriptors, the cap is one connection per this many descriptors the server may hold.
constexpr int kConnectionsPerDescriptors = 4;
// Connections the server is done with count beside the cap until they are gone (those made to give way go at
// the next service pass; a burst of newcomers accepted within one pass makes as many go). With those, open
// connections are at most one per this many descriptors (and per this many entries of the library's table);
// past that a newcomer is refused until they are gone.
constexpr int kConnectionsWithGoingPerDescriptors = 2;
// A connection that has sent nothing for this long is closed, a ceremony in progress or not.
constexpr int kIdleConnectionSeconds = 600;
// A TLS or WebSocket handshake must be done within this (the socket library's own time limit).
constexpr int kHandshakeSeconds = 5;
// A connection holding one of the library's header buffers without using it loses it after this.
constexpr int kHeaderBufferIdleSeconds = 3;
// The library's header buffers: more than the connection cap, so an admitted connection never waits for one.
constexpr int kHeaderBuffers = 512;
// The highest descriptor the library's tables are sized for.
constexpr int kLibraryDescriptors = 4096;
// Each connection's receive buffer; a larger message arrives in pieces that the message assembler joins.
constexpr size_t kReceiveBufferBytes = 4 * kKiB;

// --- A connection the server gives up on ---
// It hears its close frame once what was already on its way has gone; one that takes nothing for this long
// is dropped without it. A TLS request without the WebSocket upgrade is answered 400 and closed at once:
// nothing of a connection is served or polled once its end is known (ConnectionTable keeps it).
constexpr int kEndingSeconds = 5;
// The socket library asking this many times in a row whether TLS holds more of a connection's bytes, without
// reading any, is stuck on that connection: it is dropped.
constexpr unsigned kPendingAsksWithoutRead = 64;

// --- The log ---
// Log lines one connection's requests may cause; the next says that further ones are dropped.
constexpr int kPageErrorLinesPerConnection = 20;
// Lines all pages together may cause in a minute (their requests' errors, their connections coming and
// going); one line a minute says how many more were left out. With lines cut at kPageLineBytes, pages fill
// at most about 60 kB of log a minute: the default 20 copies of 1000 kB then hold over five hours.
constexpr int kPageLinesPerMinute = 60;
// A page's line longer than this is cut (a request's text can be megabytes long).
constexpr size_t kPageLineBytes = 1000;

// --- Stopping ---
// Open connections hear "going away" and are served this long at most before the server ends.
constexpr int kCloseAllSeconds = 2;

static_assert(kConnections < kHeaderBuffers);
static_assert(kConnections < kLibraryDescriptors / kConnectionsWithGoingPerDescriptors);
static_assert(kInputReserveBytes < kInputBudgetBytes && kMessageBytes <= kInputBudgetBytes - kInputReserveBytes);

}  // namespace Server::Limits
