#include "server/lws/LwsServer.h"

#include <libwebsockets.h>

#include <malloc.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "server/core/AppLog.h"
#include "server/core/CdutTlsKey.h"
#include "server/core/CeremonySession.h"
#include "server/core/ConnectionTable.h"
#include "server/core/DescriptorLimit.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"
#include "server/core/PageErrorLog.h"
#include "server/core/ReplySender.h"
#include "server/core/ServerLimits.h"
#include "server/lws/ConnectionEnding.h"
#include "server/lws/PendingReplies.h"
#include "server/lws/PortProbe.h"
#include "server/lws/ServedChain.h"
#include "server/lws/TlsReads.h"

namespace Server {
namespace {
// TLS 1.2: forward-secret key exchange and AEAD only (no static RSA, no CBC); TLS 1.3 keeps its own suites.
const char kCipherList[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256";
const char kVhostName[] = "localhost.meridane-qiv";
constexpr lws_usec_t kTickMicroseconds = 50 * LWS_US_PER_MS;
constexpr int kIdleTicksBeforeTrim = 20;   // one second without a connection
constexpr int kTicksPerIdleCheck = 20;     // connections idle too long are looked for once a second
// Room for every admitted connection's handshake: silent connections must not take every header buffer.
constexpr unsigned short kHeaderPool = Limits::kHeaderBuffers;
// A connection that holds a header buffer without completing its handshake loses it after this.
constexpr unsigned kHandshakeIdleSeconds = Limits::kHeaderBufferIdleSeconds;
// The library sizes two tables by the highest descriptor it may see and zeroes them: by default the process's
// descriptor limit, which some systems set to a million. Far more than the connection cap needs.
constexpr unsigned kDescriptorLimit = Limits::kLibraryDescriptors;
constexpr std::chrono::seconds kCloseAllBound{Limits::kCloseAllSeconds};
// Each connection holds a receive buffer of this size for its life; a larger message arrives in pieces that
// the message assembler joins, so this bounds memory per connection, not the size of a message.
constexpr size_t kReceiveBuffer = Limits::kReceiveBufferBytes;
// A page on loopback sends its largest request in well under a second; a message still unfinished after
// this holds its share of the buffer budget for nothing, and its connection is dropped.
constexpr int kUnfinishedMessageSeconds = Limits::kUnfinishedMessageSeconds;

// Replies a peer leaves unread past this, while it goes on sending requests, cost it the connection. A page
// reads its replies as they come and sends its next request after the reply it waits for.
constexpr size_t kUnreadReplyBytes = Limits::kUnreadRepliesPerConnection;

// The library's per-connection area: zero-filled by the library. How the connection ends is kept in the
// connection table, not here.
struct SessionData {
    Connection* connection;
    PendingReplies* pending;   // frames waiting for the socket, in order
    const void* tls;           // the connection's TLS object, whose frame headers are watched
    bool messageTimed;         // an unfinished message is under its time limit
};

lws* wsiOf(ConnectionTable::Id id) { return static_cast<lws*>(const_cast<void*>(id)); }

const ConnectionEnd kUnmaskedEnd{EndReason::UnmaskedFrame, EndWay::Close, LWS_CLOSE_STATUS_PROTOCOL_ERR,
                                 "unmasked frame"};
const char kUnmaskedLine[] = "An unmasked frame was received; the connection is closed.\n";
const ConnectionEnd kOversizedEnd{EndReason::OversizedFrame, EndWay::Close, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE,
                                  "message too large"};
const char kOversizedLine[] = "A frame larger than a request may be was announced; the connection is closed.\n";

void closeWith(lws* wsi, lws_close_status status, const char* why) {
    lws_close_reason(wsi, status, reinterpret_cast<unsigned char*>(const_cast<char*>(why)), std::strlen(why));
}

// `payload` has LWS_PRE bytes of room before it, where the library puts the frame header.
int writeFrame(lws* wsi, unsigned char* payload, size_t size, FrameKind kind, bool final) {
    int flags = kind == FrameKind::Text ? LWS_WRITE_TEXT : LWS_WRITE_CONTINUATION;
    if (!final) flags |= LWS_WRITE_NO_FIN;
    return lws_write(wsi, payload, size, static_cast<lws_write_protocol>(flags));
}

// Writes at once while the socket takes it; after a held-back write, queues behind it. A fragment written
// at once is copied behind the header room of `frameBuffer`, which serves every write of the service
// thread: the library keeps nothing of it after the write returns (what the socket did not take it copies).
class LwsSink : public IReplySink {
public:
    LwsSink(lws* wsi, SessionData* session, std::vector<unsigned char>& frameBuffer, ConnectionTable& connections)
        : wsi_(wsi), session_(session), frameBuffer_(frameBuffer), connections_(connections) {}
    int write(std::string_view fragment, FrameKind kind, bool final) override {
        // Nothing more is written to a connection that is ending, whatever ended it meanwhile.
        if (connections_.ending(wsi_)) return -1;
        PendingReplies* pending = session_->pending;
        if (pending && (!pending->empty() || lws_partial_buffered(wsi_))) {
            if (!pending->push(fragment, kind, final)) {
                // No room for more unread replies: the connection ends without waiting to flush what it left.
                if (connections_.end(wsi_, ConnectionEnd{EndReason::RepliesGaveWay, EndWay::Drop}))
                    dropConnection(wsi_);
                return -1;
            }
            lws_callback_on_writable(wsi_);
            return static_cast<int>(fragment.size());
        }
        if (frameBuffer_.size() < LWS_PRE + fragment.size()) frameBuffer_.resize(LWS_PRE + fragment.size());
        unsigned char* payload = frameBuffer_.data() + LWS_PRE;
        std::memcpy(payload, fragment.data(), fragment.size());
        return writeFrame(wsi_, payload, fragment.size(), kind, final);
    }

private:
    lws* wsi_;
    SessionData* session_;
    std::vector<unsigned char>& frameBuffer_;
    ConnectionTable& connections_;
};

// Writes queued frames while the socket takes them; -1 when a write failed.
int flushPending(lws* wsi, PendingReplies& pending) {
    while (!pending.empty()) {
        if (lws_partial_buffered(wsi) || lws_send_pipe_choked(wsi)) {
            lws_callback_on_writable(wsi);
            return 0;
        }
        auto& f = pending.front();
        if (writeFrame(wsi, f.payload(), f.size(), f.kind, f.final) < 0) return -1;
        pending.pop();
    }
    return 0;
}

void endSession(SessionData* session) {
    delete session->pending;
    session->pending = nullptr;
    setTlsReadOwner(session->tls, nullptr);
    session->tls = nullptr;
}


// The library's notices (its version, build options, cipher list, certificate expiry at every start) are
// detail for debugging, written with the server's debug lines.
void emitLine(int level, const char* line) {
    logWriter().write(level == LLL_NOTICE ? kLogDebug : level, line ? line : "");
}
}  // namespace

struct LwsServer::Impl {
    ProtocolHandler& handler;
    AddressLister ownAddresses;
    lws_context* context = nullptr;
    // The timer's list node comes first, so the timer callback finds its record from the node.
    struct Tick {
        lws_sorted_usec_list_t sul;
        lws_context* context;
    } tick{};
    lws_protocols protocols[2]{};
    std::string passphrase;
    int open = 0;
    bool closing = false;
    ConnectionTable connections;
    int ticksToIdleCheck = kTicksPerIdleCheck;
    // Memory goes back to the system once the server has had no connection for a second: a full trim costs
    // as much as a short ceremony, and a page signing one document after another opens the next at once.
    bool trimDue = false;
    int idleTicks = 0;
    // Reply fragments on their way to lws_write, behind the room for the frame header.
    std::vector<unsigned char> frameBuffer = std::vector<unsigned char>(LWS_PRE + kReplyFragmentSize);

    Impl(ProtocolHandler& h, AddressLister a, std::chrono::seconds idleLimit)
        : handler(h),
          ownAddresses(std::move(a)),
          connections(connectionCapFor(descriptorLimit()), connectionsGoingFor(descriptorLimit()), idleLimit) {}

    static int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
    // Records the end and applies its way, once; a connection with an end is served no more.
    void endConnection(lws* wsi, const ConnectionEnd& end, const char* logLine = nullptr);
    // The end a frame no client may send earns, once it has been seen; false when there is none.
    bool endForFrameFault(lws* wsi, const SessionData* session);
    static void onTlsRead(void* owner, TlsReadEvent event);
    int onEvent(lws* wsi, lws_callback_reasons reason, SessionData* session, void* in, size_t len);
    static void onTick(lws_sorted_usec_list_t* sul);
    void trimWhenIdle();
    void closeSession(SessionData* session);
};

void LwsServer::Impl::endConnection(lws* wsi, const ConnectionEnd& end, const char* logLine) {
    if (!connections.end(wsi, end)) return;
    if (logLine) logPageLine(kLogWarning, logLine);
    switch (end.way) {
        case EndWay::Drop:
            dropConnection(wsi);
            break;
        case EndWay::Close:
            startClosing(wsi);
            // The replies still queued are dropped: the client is not waiting for them.
            if (auto* session = static_cast<SessionData*>(lws_wsi_user(wsi))) {
                delete session->pending;
                session->pending = nullptr;
            }
            break;
        case EndWay::Now:
            break;   // the callback that judged it returns -1
    }
}

bool LwsServer::Impl::endForFrameFault(lws* wsi, const SessionData* session) {
    switch (clientFrameFault(session->tls)) {
        case ClientFrameWatch::Fault::None:
            return false;
        case ClientFrameWatch::Fault::Unmasked:
            endConnection(wsi, kUnmaskedEnd, kUnmaskedLine);
            return true;
        case ClientFrameWatch::Fault::Oversized:
            endConnection(wsi, kOversizedEnd, kOversizedLine);
            return true;
    }
    return false;
}

// From within the library's reads: an unmasked control frame or a frame header alone reaches no callback of
// the protocol, and a stalled read would never return to one.
void LwsServer::Impl::onTlsRead(void* owner, TlsReadEvent event) {
    auto* wsi = static_cast<lws*>(owner);
    auto* self = static_cast<Impl*>(lws_context_user(lws_get_context(wsi)));
    auto* session = static_cast<SessionData*>(lws_wsi_user(wsi));
    if (!self || !session) return;
    if (event == TlsReadEvent::ReadStalled)
        self->endConnection(wsi, ConnectionEnd{EndReason::ReadStalled, EndWay::Drop},
                            "A connection's input is no longer taken; the connection is dropped.\n");
    else
        self->endForFrameFault(wsi, session);
}

void LwsServer::Impl::closeSession(SessionData* session) {
    if (!session) return;
    if (!session->connection) {
        endSession(session);
        return;
    }
    handler.onClosed(*session->connection);
    delete session->connection;
    session->connection = nullptr;
    endSession(session);
    if (--open == 0) {
        trimDue = true;
        idleTicks = 0;   // counted from the last close
    }
}

int LwsServer::Impl::callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    if (reason == LWS_CALLBACK_OPENSSL_LOAD_EXTRA_SERVER_VERIFY_CERTS) {
        // The context's certificate and store are loaded: its chain is built here once.
        buildServedChain(static_cast<SSL_CTX*>(user));
        // A page resumes one session at a time: one ticket per handshake instead of OpenSSL's two.
        SSL_CTX_set_num_tickets(static_cast<SSL_CTX*>(user), 1);
        return 0;
    }
    auto* self = static_cast<Impl*>(lws_context_user(lws_get_context(wsi)));
    if (!self) return 0;
    return self->onEvent(wsi, reason, static_cast<SessionData*>(user), in, len);
}

int LwsServer::Impl::onEvent(lws* wsi, lws_callback_reasons reason, SessionData* session, void* in, size_t len) {
    switch (reason) {
        case LWS_CALLBACK_FILTER_NETWORK_CONNECTION: {
            if (int r = filterPeerSocket(static_cast<int>(reinterpret_cast<lws_intptr_t>(in)), ownAddresses))
                return r;
            const ConnectionTable::Admission a = connections.admit(std::chrono::steady_clock::now());
            if (a.becameFull)
                logPageLine(kLogWarning, std::to_string(connections.cap()) +
                                             " connections are open; those quiet the longest without a ceremony "
                                             "in progress make way for new ones.\n");
            if (a.makeWay) dropConnection(wsiOf(a.makeWay));
            return a.admit ? 0 : 1;
        }
        case LWS_CALLBACK_HTTP: {
            // A request without the upgrade: told so in a few bytes and closed at once. Left waiting for a
            // reply, its socket stays readable once the client has gone, and the library polls it without
            // end until a time-out.
            lws_return_http_status(wsi, HTTP_STATUS_BAD_REQUEST, nullptr);
            endConnection(wsi, ConnectionEnd{EndReason::NotWebSocket, EndWay::Now});
            return -1;
        }
        case LWS_CALLBACK_WSI_CREATE:
            connections.opened(wsi, std::chrono::steady_clock::now());
            return 0;
        case LWS_CALLBACK_WSI_DESTROY:
            // Whatever way the connection went, what it held goes with it: its shares of the budgets name it.
            closeSession(session);
            connections.closed(wsi);
            return 0;
        case LWS_CALLBACK_ESTABLISHED: {
            // It made way for another while handshaking.
            if (!session || connections.ending(wsi)) return -1;
            connections.established(wsi, std::chrono::steady_clock::now());
            session->tls = lws_get_ssl(wsi);
            setTlsReadOwner(session->tls, wsi);
            // A frame no browser sends that came with the upgrade request is judged before the connection is
            // greeted.
            if (endForFrameFault(wsi, session)) return 0;
            session->connection = new Connection();
            session->pending = new PendingReplies(LWS_PRE);
            // What this connection holds may give way to others: it then ends, and nothing more of it is read.
            session->connection->assembler.onGiveWay(
                [this, wsi] { endConnection(wsi, ConnectionEnd{EndReason::InputGaveWay, EndWay::Drop}); });
            session->pending->onGiveWay(
                [this, wsi] { endConnection(wsi, ConnectionEnd{EndReason::RepliesGaveWay, EndWay::Drop}); });
            // A ceremony in progress keeps the connection's place until its session times out. The time-out
            // is read when the ceremony starts, not at each of its tokens: a hundred registry reads a ceremony
            // showed in its time.
            session->connection->ceremonyNotice = [this, wsi, timeout = std::optional<std::chrono::seconds>()](
                                                      bool inProgress) mutable {
                if (inProgress) {
                    if (!timeout) timeout = ceremonySession();
                    connections.ceremonyMoved(wsi, std::chrono::steady_clock::now() + *timeout);
                } else {
                    timeout.reset();
                    connections.ceremonyEnded(wsi);
                }
            };
            ++open;
            LwsSink sink(wsi, session, frameBuffer, connections);
            int r = handler.onEstablished(*session->connection, sink);
            if (r < 0) {
                endConnection(wsi, ConnectionEnd{EndReason::Refused, EndWay::Now});
                handler.onClosed(*session->connection);
                delete session->connection;
                session->connection = nullptr;
                endSession(session);
                --open;
            }
            return r;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            if (const ConnectionEnd* end = connections.ending(wsi)) {
                // Returning -1 here while replies are unsent would start the library's flush before close
                // (see ConnectionEnding.h); a dropped connection needs nothing more.
                return end->way == EndWay::Close ? finishClosing(wsi, *end) : 0;
            }
            if (closing) {
                closeWith(wsi, LWS_CLOSE_STATUS_GOINGAWAY, "going away");
                return -1;
            }
            return session && session->pending ? flushPending(wsi, *session->pending) : 0;
        }
        case LWS_CALLBACK_RECEIVE: {
            if (!session) return -1;
            // An ending connection's input is read and ignored until it is gone (see ConnectionEnding.h).
            if (connections.ending(wsi)) return 0;
            if (!session->connection) return -1;
            connections.received(wsi, std::chrono::steady_clock::now());
            // Browsers mask every frame they send; an unmasked one does not come from a page.
            if (endForFrameFault(wsi, session)) return 0;
            // A page only ever sends text; a binary frame is refused aloud rather than dropped unread.
            if (lws_frame_is_binary(wsi)) {
                endConnection(wsi,
                              ConnectionEnd{EndReason::BinaryFrame, EndWay::Close,
                                            LWS_CLOSE_STATUS_UNACCEPTABLE_OPCODE, "binary data is not accepted."},
                              "binary data is not accepted.\n");
                return 0;
            }
            // A peer that sends requests without reading the replies is dropped before what it leaves unread
            // can grow without bound.
            if (session->pending && session->pending->bytes() > kUnreadReplyBytes) {
                endConnection(wsi,
                              ConnectionEnd{EndReason::RepliesUnread, EndWay::Close, LWS_CLOSE_STATUS_POLICY_VIOLATION,
                                            "replies left unread"},
                              "A client does not read its replies; its connection is closed.\n");
                return 0;
            }
            LwsSink sink(wsi, session, frameBuffer, connections);
            bool ends = lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0;
            int r = handler.onReceive(*session->connection, sink, static_cast<const char*>(in), len, ends);
            if (connections.ending(wsi)) return 0;   // ended meanwhile, by its own request or another's
            if (r < 0) {
                endConnection(wsi, ConnectionEnd{EndReason::RequestFailed, EndWay::Close});
                return 0;
            }
            if (!ends && !session->messageTimed) {
                lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, kUnfinishedMessageSeconds);
                session->messageTimed = true;
            } else if (ends && session->messageTimed) {
                lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0);
                session->messageTimed = false;
            }
            return 0;
        }
        case LWS_CALLBACK_CLOSED:
            closeSession(session);
            return 0;
        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
            logPageLine(kLogNotice, "LWS_CALLBACK_WS_PEER_INITIATED_CLOSE!\n");
            return 0;
        default:
            return 0;
    }
}

// Wakes the service pass at least every 50 ms: this library version does not honour lws_service's timeout.
void LwsServer::Impl::onTick(lws_sorted_usec_list_t* sul) {
    auto* tick = reinterpret_cast<Tick*>(sul);
    static_cast<Impl*>(lws_context_user(tick->context))->trimWhenIdle();
    lws_sul_schedule(tick->context, 0, &tick->sul, onTick, kTickMicroseconds);
}

// With the last connection gone, the allocator gives its free pages back to the system.
void LwsServer::Impl::trimWhenIdle() {
    if (--ticksToIdleCheck <= 0) {
        ticksToIdleCheck = kTicksPerIdleCheck;
        for (ConnectionTable::Id id : connections.sweep(std::chrono::steady_clock::now())) dropConnection(wsiOf(id));
    }
    idleTicks = open == 0 ? idleTicks + 1 : 0;
    if (!trimDue || idleTicks < kIdleTicksBeforeTrim) return;
    malloc_trim(0);
    trimDue = false;
}

void setLwsLogMask(int mask) {
    lws_set_log_level((mask & kLogDebug) ? (mask | LLL_NOTICE) : (mask & ~LLL_NOTICE), emitLine);
}

std::unique_ptr<LwsServer> LwsServer::create(ProtocolHandler& handler, const LwsServerConfig& config,
                                             AddressLister ownAddresses) {
    auto impl = std::make_unique<Impl>(handler, std::move(ownAddresses), config.idleLimit);
    impl->passphrase = config.keyPassphrase;
    impl->protocols[0].name = "execute";
    impl->protocols[0].callback = Impl::callback;
    impl->protocols[0].per_session_data_size = sizeof(SessionData);
    impl->protocols[0].rx_buffer_size = kReceiveBuffer;
    // The library refuses a write larger than this, which defaults to the receive buffer's size.
    impl->protocols[0].tx_packet_size = kReplyFragmentSize;
    for (int port : config.ports) {
        if (portTakenByAnother(port)) {
            appLog(kLogNotice, "Port %d is taken; the next port of the list is tried.\n", port);
            continue;
        }
        lws_context_creation_info info{};
        info.port = port;
        info.protocols = impl->protocols;
        info.max_http_header_pool = kHeaderPool;
        info.timeout_secs_ah_idle = kHandshakeIdleSeconds;
        info.ssl_private_key_password = impl->passphrase.c_str();
        info.ssl_cert_filepath = config.certificatePath.c_str();
        info.ssl_private_key_filepath = config.keyPath.c_str();
        info.ssl_ca_filepath = config.caPath.c_str();
        info.ssl_cipher_list = kCipherList;
        info.alpn = "http/1.1";
        info.timeout_secs = Limits::kHandshakeSeconds;
        info.gid = -1;
        info.uid = -1;
        // The server verifies no peer certificate: loading the system's CA bundle would only cost start-up time.
        info.options = LWS_SERVER_OPTION_VALIDATE_UTF8 | LWS_SERVER_OPTION_REDIRECT_HTTP_TO_HTTPS |
                       LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_DISABLE_OS_CA_CERTS;
        info.vhost_name = kVhostName;
        info.pt_serv_buf_size = 8192;
        info.fd_limit_per_thread = kDescriptorLimit;
        info.user = impl.get();
        impl->context = lws_create_context(&info);
        if (impl->context) {
            wipe(impl->passphrase);   // the key is loaded: the library never asks for it again
            setTlsReadNotice(Impl::onTlsRead);
            impl->tick.context = impl->context;
            lws_sul_schedule(impl->context, 0, &impl->tick.sul, Impl::onTick, kTickMicroseconds);
            std::unique_ptr<LwsServer> server(new LwsServer(std::move(impl)));
            server->port_ = port;
            return server;
        }
    }
    wipe(impl->passphrase);
    return nullptr;
}

LwsServer::LwsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LwsServer::~LwsServer() {
    if (impl_ && impl_->context) lws_context_destroy(impl_->context);
    setTlsReadNotice(nullptr);
}

int LwsServer::service() { return lws_service(impl_->context, 0); }

int LwsServer::openConnections() const { return impl_ ? impl_->open : 0; }

void LwsServer::closeAll() {
    if (!impl_ || !impl_->context) return;
    impl_->closing = true;
    lws_callback_on_writable_all_protocol(impl_->context, &impl_->protocols[0]);
    const auto end = std::chrono::steady_clock::now() + kCloseAllBound;
    while (impl_->open > 0 && std::chrono::steady_clock::now() < end)
        if (lws_service(impl_->context, 0) < 0) break;
}

void LwsServer::cancel() {
    if (impl_ && impl_->context) lws_cancel_service(impl_->context);
}

}  // namespace Server
