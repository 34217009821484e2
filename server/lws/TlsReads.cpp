/*
 * Defines SSL_read and SSL_pending for the process, each passing the call on to the next
 * definition and then looking at its result. A read goes through afterRead, which feeds the bytes
 * to the connection's record; an ask goes through pendingToTell, which may answer 0 instead. Both
 * share the record kept in the SSL object. The first read that returns bytes makes it, so
 * setTlsReadOwner has no effect before that read.
 */
#include "server/lws/TlsReads.h"

#include <dlfcn.h>
#include <openssl/ssl.h>

#include <atomic>

#include "server/lws/ClientFrameWatch.h"

namespace Server {
namespace {

struct TlsReadRecord {
    ClientFrameWatch frames;
    void* owner = nullptr;
    unsigned pendingAsks = 0;   // since the last read
    bool stalled = false;
};

void freeRecord(void*, void* record, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<TlsReadRecord*>(record);
}

// The record goes with its TLS object: no connection can inherit another's.
int recordIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeRecord);
    return index;
}

TlsReadRecord* recordOf(const SSL* ssl) {
    return ssl ? static_cast<TlsReadRecord*>(SSL_get_ex_data(ssl, recordIndex())) : nullptr;
}

std::atomic<TlsReadNotice> readNotice{nullptr};

void tell(const TlsReadRecord& record, TlsReadEvent event) {
    if (!record.owner) return;
    // Loaded once, so the pointer tested is the one called even if the notice is changed
    // meanwhile.
    if (TlsReadNotice notice = readNotice.load()) notice(record.owner, event);
}

void afterRead(SSL* ssl, const void* data, int length);
int pendingToTell(const SSL* ssl, int pending);

}  // namespace

void setTlsReadNotice(TlsReadNotice notice) { readNotice = notice; }

void setTlsReadOwner(const void* ssl, void* owner) {
    if (TlsReadRecord* r = recordOf(static_cast<const SSL*>(ssl))) r->owner = owner;
}

ClientFrameWatch::Fault clientFrameFault(const void* ssl) {
    const TlsReadRecord* r = recordOf(static_cast<const SSL*>(ssl));
    return r ? r->frames.fault() : ClientFrameWatch::Fault::None;
}

namespace {

void afterRead(SSL* ssl, const void* data, int length) {
    TlsReadRecord* r = recordOf(ssl);
    if (!r) {
        // Only connections the process accepted: the HTTP client of the certificate services is not watched.
        if (length <= 0 || !SSL_is_server(ssl)) return;
        // The new record has no owner yet: a fault in these first bytes is told to nobody, but
        // clientFrameFault still reports it.
        r = new TlsReadRecord;
        if (SSL_set_ex_data(ssl, recordIndex(), r) != 1) {
            delete r;
            return;
        }
    }
    // A read that returned nothing also restarts the count; `stalled` stays set.
    r->pendingAsks = 0;
    if (length <= 0) return;
    if (r->frames.fault() != ClientFrameWatch::Fault::None) return;
    r->frames.feed(static_cast<const unsigned char*>(data), static_cast<size_t>(length));
    if (r->frames.fault() != ClientFrameWatch::Fault::None) tell(*r, TlsReadEvent::FrameFault);
}

int pendingToTell(const SSL* ssl, int pending) {
    TlsReadRecord* r = recordOf(ssl);
    if (!r || pending <= 0) return pending;
    if (r->stalled) return 0;
    // With a bound of 3, asks one to three get the true count and the fourth gets 0.
    if (++r->pendingAsks <= kPendingAsksWithoutRead) return pending;
    // Set before the notice, so an ask made from inside it gets 0 and tells nothing again.
    r->stalled = true;
    tell(*r, TlsReadEvent::ReadStalled);
    return 0;
}

}  // namespace
}  // namespace Server

// The server's own SSL_read and SSL_pending come before the TLS library's for every caller in the process.
extern "C" __attribute__((visibility("default"))) int SSL_read(SSL* ssl, void* buf, int num) {
    using Read = int (*)(SSL*, void*, int);
    // RTLD_NEXT skips this definition; calling SSL_read by name would recurse.
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "SSL_read"));
    const int n = real(ssl, buf, num);
    Server::afterRead(ssl, buf, n);
    return n;
}

extern "C" __attribute__((visibility("default"))) int SSL_pending(const SSL* ssl) {
    using Pending = int (*)(const SSL*);
    static const Pending real = reinterpret_cast<Pending>(dlsym(RTLD_NEXT, "SSL_pending"));
    return Server::pendingToTell(ssl, real(ssl));
}
