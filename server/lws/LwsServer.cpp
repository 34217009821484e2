#include "server/lws/LwsServer.h"

#include <libwebsockets.h>

#include <malloc.h>

#include <chrono>
#include <cstring>

#include "server/core/AppLog.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"
#include "server/core/ReplySender.h"

namespace Server {
namespace {
const char kCipherList[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA384:"
    "HIGH:!aNULL:!eNULL:!EXPORT:!DES:!MD5:!PSK:!RC4:!HMAC_SHA1:!SHA1:!DHE-RSA-AES128-GCM-SHA256:"
    "!DHE-RSA-AES128-SHA256:!AES128-GCM-SHA256:!AES128-SHA256:!DHE-RSA-AES256-SHA256:!AES256-GCM-SHA384:"
    "!AES256-SHA256";
const char kVhostName[] = "localhost.meridane-qiv";
constexpr lws_usec_t kTickMicroseconds = 50 * LWS_US_PER_MS;
constexpr int kTicksBetweenTrims = 20;   // one second
// Room for hundreds of pending handshakes: silent connections must not take every header buffer.
constexpr unsigned short kHeaderPool = 512;
// A connection that holds a header buffer without completing its handshake loses it after this.
constexpr unsigned kHandshakeIdleSeconds = 3;
constexpr std::chrono::seconds kCloseAllBound{2};
// Each connection holds a receive buffer of this size for its life; a larger message arrives in pieces that
// the message assembler joins, so this bounds memory per connection, not the size of a message.
constexpr size_t kReceiveBuffer = 4096;

// The library's per-connection area: zero-filled by the library.
struct SessionData {
    Connection* connection;
};

class LwsSink : public IReplySink {
public:
    explicit LwsSink(lws* wsi) : wsi_(wsi) {}
    int write(std::string_view fragment, FrameKind kind, bool final) override {
        std::vector<unsigned char> buffer(LWS_PRE + fragment.size());
        std::memcpy(buffer.data() + LWS_PRE, fragment.data(), fragment.size());
        int flags = kind == FrameKind::Text ? LWS_WRITE_TEXT : LWS_WRITE_CONTINUATION;
        if (!final) flags |= LWS_WRITE_NO_FIN;
        return lws_write(wsi_, buffer.data() + LWS_PRE, fragment.size(), static_cast<lws_write_protocol>(flags));
    }

private:
    lws* wsi_;
};

void emitLine(int level, const char* line) { logWriter().write(level, line ? line : ""); }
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
    // Idle memory goes back to the system after the last connection closes, but at most once a second:
    // a full trim costs as much as a short ceremony, and clients often open the next one at once.
    bool trimDue = false;
    int ticksSinceTrim = kTicksBetweenTrims;

    Impl(ProtocolHandler& h, AddressLister a) : handler(h), ownAddresses(std::move(a)) {}

    static int callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
    int onEvent(lws* wsi, lws_callback_reasons reason, SessionData* session, void* in, size_t len);
    static void onTick(lws_sorted_usec_list_t* sul);
    void trimWhenIdle();
};

int LwsServer::Impl::callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    auto* self = static_cast<Impl*>(lws_context_user(lws_get_context(wsi)));
    if (!self) return 0;
    return self->onEvent(wsi, reason, static_cast<SessionData*>(user), in, len);
}

int LwsServer::Impl::onEvent(lws* wsi, lws_callback_reasons reason, SessionData* session, void* in, size_t len) {
    switch (reason) {
        case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
            return filterPeerSocket(static_cast<int>(reinterpret_cast<lws_intptr_t>(in)), ownAddresses);
        case LWS_CALLBACK_ESTABLISHED: {
            if (!session) return -1;
            session->connection = new Connection();
            ++open;
            LwsSink sink(wsi);
            int r = handler.onEstablished(*session->connection, sink);
            if (r < 0) {
                handler.onClosed(*session->connection);
                delete session->connection;
                session->connection = nullptr;
                --open;
            }
            return r;
        }
        case LWS_CALLBACK_SERVER_WRITEABLE: {
            if (!closing) return 0;
            static const char kReason[] = "going away";
            lws_close_reason(wsi, LWS_CLOSE_STATUS_GOINGAWAY, reinterpret_cast<unsigned char*>(const_cast<char*>(kReason)),
                             sizeof kReason - 1);
            return -1;
        }
        case LWS_CALLBACK_RECEIVE: {
            if (!session || !session->connection) return -1;
            LwsSink sink(wsi);
            bool ends = lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0;
            return handler.onReceive(*session->connection, sink, static_cast<const char*>(in), len,
                                     lws_frame_is_binary(wsi) != 0, ends);
        }
        case LWS_CALLBACK_CLOSED:
            if (session && session->connection) {
                handler.onClosed(*session->connection);
                delete session->connection;
                session->connection = nullptr;
                if (--open == 0) trimDue = true;
            }
            return 0;
        case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
            appLog(kLogNotice, "LWS_CALLBACK_WS_PEER_INITIATED_CLOSE!\n");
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
    if (ticksSinceTrim < kTicksBetweenTrims) ++ticksSinceTrim;
    if (!trimDue || open != 0 || ticksSinceTrim < kTicksBetweenTrims) return;
    malloc_trim(0);
    trimDue = false;
    ticksSinceTrim = 0;
}

void setLwsLogMask(int mask) { lws_set_log_level(mask, emitLine); }

std::unique_ptr<LwsServer> LwsServer::create(ProtocolHandler& handler, const LwsServerConfig& config,
                                             AddressLister ownAddresses) {
    auto impl = std::make_unique<Impl>(handler, std::move(ownAddresses));
    impl->passphrase = config.keyPassphrase;
    impl->protocols[0].name = "execute";
    impl->protocols[0].callback = Impl::callback;
    impl->protocols[0].per_session_data_size = sizeof(SessionData);
    impl->protocols[0].rx_buffer_size = kReceiveBuffer;
    // The library refuses a write larger than this, which defaults to the receive buffer's size.
    impl->protocols[0].tx_packet_size = kReplyFragmentSize;
    for (int port : config.ports) {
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
        info.timeout_secs = 5;
        info.gid = -1;
        info.uid = -1;
        // The server verifies no peer certificate: loading the system's CA bundle would only cost start-up time.
        info.options = LWS_SERVER_OPTION_VALIDATE_UTF8 | LWS_SERVER_OPTION_REDIRECT_HTTP_TO_HTTPS |
                       LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_DISABLE_OS_CA_CERTS;
        info.vhost_name = kVhostName;
        info.pt_serv_buf_size = 8192;
        info.user = impl.get();
        impl->context = lws_create_context(&info);
        if (impl->context) {
            impl->tick.context = impl->context;
            lws_sul_schedule(impl->context, 0, &impl->tick.sul, Impl::onTick, kTickMicroseconds);
            std::unique_ptr<LwsServer> server(new LwsServer(std::move(impl)));
            server->port_ = port;
            return server;
        }
    }
    return nullptr;
}

LwsServer::LwsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LwsServer::~LwsServer() {
    if (impl_ && impl_->context) lws_context_destroy(impl_->context);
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
