/*
 * Offers a wldap32-style LDAP client interface on top of libldap, translating UTF-16 text, error
 * numbers and memory ownership in both directions. A session starts as an unconnected handle from
 * ldap_initW; ldap_connect resolves the host on a helper thread, tries the addresses under one
 * deadline and swaps in the first handle that connects. A search returns an owning result, and the
 * entries walked from it are wrappers stored in a list that the result shares with them, so
 * ldap_msgfree releases them together. Text and values handed out are malloc copies that the
 * caller gives back through the matching free function. The resolver hook, the error text cache
 * and the per-thread last error are the state kept outside sessions.
 */
#include "platform/ldap/Ldap.h"

#define LDAP_DEPRECATED 0
#include <ldap.h>
#include <lber.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/CodePage.h"

namespace platform::ldap {

// The host and port are kept beside the handle because connecting builds a fresh handle for each
// address and replaces `ld` with the one that succeeds.
struct Session {
    ::LDAP* ld = nullptr;
    std::string host;   // as given; resolved when connecting
    ULONG port = 0;
    int version = 0;    // set before the connect; 0: the library's
};

// A result message; entries are the result's own messages, owned by the result.
struct Message {
    ::LDAPMessage* msg = nullptr;
    // True for a search result, false for an entry inside it. ldap_msgfree and ldap_first_entry
    // accept owners only.
    bool owner = false;
    std::vector<std::unique_ptr<Message>>* entries = nullptr;   // of the owner
};

struct AttributeCursor {
    ::BerElement* ber = nullptr;
};

namespace {

// Written only by ldap_initW, on success as well as on failure, since that call returns a pointer
// and has no other way to give a reason.
thread_local ULONG lastError = kLdapSuccess;

// libldap's client errors are negative; wldap32 numbers them from 0x51 up.
ULONG mapCode(int rc) { return rc < 0 ? static_cast<ULONG>(0x50 - rc) : static_cast<ULONG>(rc); }
// The inverse of mapCode for the client range: -1 maps to 0x51 and back, and 0x61 gives -17. Codes
// outside 0x51..0x61 pass through unchanged.
int unmapCode(ULONG code) { return code >= 0x51 && code <= 0x61 ? 0x50 - static_cast<int>(code) : static_cast<int>(code); }

// Neither ldap.conf nor ./ldaprc may change what a certificate's URI asks for. Set while the library is
// loaded, before the program starts a thread: setenv beside threads that read the environment is unsafe.
__attribute__((constructor)) void setNoInit() { setenv("LDAPNOINIT", "1", 1); }

// Every connection of every session refuses oversized messages before they are buffered.
int limitIncoming(::LDAP*, Sockbuf* sb, LDAPURLDesc*, struct sockaddr*, struct ldap_conncb*) {
    ber_len_t max = kMaxIncomingBytes;
    // ber_sockbuf_ctrl returns 1 on success. The -1 makes libldap give up the connection, so none
    // goes on without the limit.
    return ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &max) == 1 ? 0 : -1;
}
void noDelete(::LDAP*, Sockbuf*, struct ldap_conncb*) {}
// Static because libldap keeps the pointer it is given, not a copy, and calls through it whenever
// a handle opens a connection.
ldap_conncb incomingLimit{limitIncoming, noDelete, nullptr};

// Null gives nullopt, so a caller that accepts a missing argument, as the search does for base and
// filter, has to test the pointer before calling.
std::optional<std::string> narrow(const char16_t* text) {
    if (!text) return std::nullopt;
    return wideToUtf8(std::u16string_view(text));
}

// Allocates with malloc because ldap_memfreeW releases with free. Null in gives null out, which
// lets the attribute calls pass on the library's end of list directly; text that cannot be
// converted gives null too.
char16_t* wideCopy(const char* text) {
    if (!text) return nullptr;
    auto wide = utf8ToWide(text);
    if (!wide) return nullptr;
    auto* out = static_cast<char16_t*>(std::malloc((wide->size() + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    std::copy(wide->begin(), wide->end(), out);
    out[wide->size()] = u'\0';
    return out;
}

}  // namespace

namespace {

// A handle for one "ldap://host:port" with the options every session carries; null with `error` set.
::LDAP* openHandle(const std::string& host, ULONG port, ULONG& error) {
    std::string uri = "ldap://" + host + ":" + std::to_string(port);
    ::LDAP* ld = nullptr;
    int rc = ldap_initialize(&ld, uri.c_str());
    if (rc != LDAP_SUCCESS || !ld) {
        error = rc != LDAP_SUCCESS ? mapCode(rc) : kLdapNoMemory;
        return nullptr;
    }
    timeval network{kNetworkTimeoutSeconds, 0}, operation{kOperationTimeoutSeconds, 0};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &network);
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &operation);
    // With referrals off, a search stays on the server the caller chose instead of following the
    // answer to another host.
    ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    // Unlike the options above, this one is checked: a handle without the callback would accept
    // messages of any size, so it is released and the call fails.
    if (ldap_set_option(ld, LDAP_OPT_CONNECT_CB, &incomingLimit) != LDAP_OPT_SUCCESS) {
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        error = kLdapParamError;
        return nullptr;
    }
    return ld;
}

// The host's addresses, numeric, in the resolver's order (IPv6 in brackets, as a URI holds it).
std::vector<std::string> resolve(const std::string& host) {
    std::vector<std::string> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type keeps the resolver from listing each address once per type; repeats that
    // remain are dropped below, keeping the first position.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed lookup gives an empty list, which ldap_connect reports as server down rather than
    // as a time-out.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
    for (addrinfo* a = found; a; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        std::string address = a->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
        if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(std::move(address));
    }
    freeaddrinfo(found);
    return out;
}

// Guards hostResolver, which one thread may replace while another starts a lookup.
std::mutex resolverMutex;
HostResolver hostResolver;

// What one lookup found, shared by the helper thread and whoever waits for it.
struct Lookup {
    // Guards `done` and `addresses`. The flag is separate because an empty list is a valid answer
    // and must not look like a lookup still running.
    std::mutex m;
    std::condition_variable answered;
    bool done = false;
    std::vector<std::string> addresses;
};

// The host's addresses when the lookup answers by `deadline`; nullopt when it does not (or no helper
// thread could be had). The helper owns its share of the lookup, so it may outlive the wait.
std::optional<std::vector<std::string>> resolveBefore(const std::string& host,
                                                      std::chrono::steady_clock::time_point deadline) {
    HostResolver resolver;
    {
        // Works on a copy so that the lock is not held while the resolver runs, and a replacement
        // does not disturb a lookup already started.
        std::lock_guard lock(resolverMutex);
        resolver = hostResolver;
    }
    auto lookup = std::make_shared<Lookup>();
    try {
        // Everything is captured by value: the thread is detached and may still be running after
        // the caller has timed out and its arguments are gone.
        std::thread([lookup, host, resolver = std::move(resolver)] {
            std::vector<std::string> found;
            try {
                found = resolver ? resolver(host) : resolve(host);
            } catch (...) {
                // An exception leaving the thread function would end the program, so a throwing
                // resolver counts as one that found nothing.
                found.clear();
            }
            std::lock_guard lock(lookup->m);
            lookup->addresses = std::move(found);
            lookup->done = true;
            lookup->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(lookup->m);
    // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
    if (!lookup->answered.wait_until(lock, deadline, [&] { return lookup->done; })) return std::nullopt;
    return std::move(lookup->addresses);
}

}  // namespace

// Applies to lookups started afterwards. An empty function brings back the getaddrinfo lookup.
void setHostResolver(HostResolver resolver) {
    std::lock_guard lock(resolverMutex);
    hostResolver = std::move(resolver);
}

PLDAP ldap_initW(const char16_t* host, ULONG port) {
    auto name = narrow(host);
    // The name goes straight into a URI: a slash would end the host part, and a space would start
    // a second URI in the list libldap accepts.
    if (!name || name->empty() || port == 0 || port > 65535 ||
        name->find_first_of("/ []\r\n") != std::string::npos) {
        // A host-less URI would let the library pick one of its own.
        lastError = kLdapParamError;
        return nullptr;
    }
    ULONG error = kLdapSuccess;
    ::LDAP* ld = openHandle(*name, port, error);
    if (!ld) {
        lastError = error;
        return nullptr;
    }
    lastError = kLdapSuccess;
    // The caller owns the session and releases it with ldap_unbind.
    return new Session{ld, *name, port, 0};
}

ULONG LdapGetLastError() { return lastError; }

// One time budget covers the name lookup and all connection attempts. No answer in time is a
// time-out; an answer without addresses is server down.
ULONG ldap_connect(PLDAP ld, l_timeval* timeout) {
    if (!ld) return kLdapParamError;
    int64_t ms = kNetworkTimeoutSeconds * 1000;
    // A null or zero time-out keeps the default. Otherwise it is converted to milliseconds and
    // raised to at least 1: {2, 500000} gives 2500, and {0, 500} would give 0 but becomes 1.
    if (timeout && (timeout->tv_sec > 0 || timeout->tv_usec > 0))
        ms = std::max<int64_t>(1, int64_t{timeout->tv_sec} * 1000 + timeout->tv_usec / 1000);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    // Resolved once here: the library would give each address of the name the whole time-out in turn.
    std::optional<std::vector<std::string>> addresses = resolveBefore(ld->host, deadline);
    if (!addresses) return kLdapTimeout;
    if (addresses->empty()) return kLdapServerDown;
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 1) return kLdapTimeout;
    return connectToAddresses(ld, *addresses, left);
}

// Tries the addresses in order and leaves the session's present handle alone until one connects,
// so a failure does not cost the caller the session. With no addresses the result is server down;
// otherwise it is the last attempt's error, or a time-out once the budget is spent.
ULONG connectToAddresses(PLDAP ld, const std::vector<std::string>& addresses, int64_t timeoutMs) {
    if (!ld) return kLdapParamError;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
    ULONG result = kLdapServerDown;
    for (const std::string& address : addresses) {
        // Each attempt may use all the time that is left, not an equal share: of 5000 ms, a first
        // address that fails after 1200 ms leaves 3800 ms for the second.
        const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 1) return kLdapTimeout;
        ::LDAP* candidate = openHandle(address, ld->port, result);
        if (!candidate) continue;
        // The candidate is a new handle with the library's default version, so the one chosen
        // through ldap_set_optionW has to be applied again.
        if (ld->version) ldap_set_option(candidate, LDAP_OPT_PROTOCOL_VERSION, &ld->version);
        // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
        timeval limit{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
        ldap_set_option(candidate, LDAP_OPT_NETWORK_TIMEOUT, &limit);
        const int rc = ::ldap_connect(candidate);
        if (rc == LDAP_SUCCESS) {
            // The old handle is released only now that its replacement is connected.
            ldap_unbind_ext_s(ld->ld, nullptr, nullptr);
            ld->ld = candidate;
            return kLdapSuccess;
        }
        ldap_unbind_ext_s(candidate, nullptr, nullptr);
        result = mapCode(rc);
    }
    return result;
}

ULONG ldap_set_optionW(PLDAP ld, int option, const void* value) {
    if (!ld || !value || option != kLdapOptProtocolVersion) return kLdapParamError;
    // The caller passes a ULONG while libldap reads an int, hence the local copy. The session
    // remembers the version only if libldap accepts it, for the handles made when connecting.
    int version = static_cast<int>(*static_cast<const ULONG*>(value));
    ULONG rc = mapCode(ldap_set_option(ld->ld, LDAP_OPT_PROTOCOL_VERSION, &version));
    if (rc == kLdapSuccess) ld->version = version;
    return rc;
}

ULONG ldap_search_ext_sW(PLDAP ld, const char16_t* base, ULONG scope, const char16_t* filter, char16_t** attrs,
                         ULONG attrsOnly, void*, void*, l_timeval* timeout, ULONG sizeLimit, LDAPMessage** result) {
    // Cleared before any check, so early failures leave the caller a null result rather than an
    // old pointer.
    if (result) *result = nullptr;
    if (!ld || !result || scope > kLdapScopeSubtree) return kLdapParamError;
    auto baseText = base ? narrow(base) : std::optional<std::string>("");
    auto filterText = filter ? narrow(filter) : std::optional<std::string>("(objectClass=*)");
    if (!baseText || !filterText) return kLdapParamError;
    std::vector<std::string> names;
    for (char16_t** a = attrs; a && *a; ++a) {
        auto name = narrow(*a);
        if (!name) return kLdapParamError;
        names.push_back(*name);
    }
    std::vector<char*> attrList;
    // The pointers refer to the strings inside `names`, so they are taken only once that vector is
    // complete; growing it later would move the strings.
    for (auto& n : names) attrList.push_back(n.data());
    attrList.push_back(nullptr);
    timeval limit{kOperationTimeoutSeconds, 0};
    if (timeout && (timeout->tv_sec > 0 || timeout->tv_usec > 0)) limit = {timeout->tv_sec, timeout->tv_usec};
    ::LDAPMessage* msg = nullptr;
    int rc = ldap_search_ext_s(ld->ld, baseText->c_str(), static_cast<int>(scope), filterText->c_str(),
                               attrs ? attrList.data() : nullptr, static_cast<int>(attrsOnly), nullptr, nullptr, &limit,
                               static_cast<int>(sizeLimit), &msg);
    // Reaching the size limit still yields the entries received so far. The caller then gets a
    // non-zero code together with a result, which it must free like any other.
    if (rc != LDAP_SUCCESS && !(rc == LDAP_SIZELIMIT_EXCEEDED && msg)) {
        if (msg) ldap_msgfree(msg);
        return mapCode(rc);
    }
    auto* owner = new Message{msg, true, new std::vector<std::unique_ptr<Message>>()};
    *result = owner;
    return mapCode(rc);
}

namespace {
LDAPMessage* wrapEntry(LDAPMessage* owner, ::LDAPMessage* entry) {
    if (!entry || !owner->entries) return nullptr;
    // Reuses an existing wrapper, so asking for the first entry again returns the same pointer.
    // Wrappers are held by unique_ptr, which keeps their addresses fixed while the vector grows.
    for (auto& e : *owner->entries)
        if (e->msg == entry) return e.get();
    owner->entries->push_back(std::make_unique<Message>(Message{entry, false, owner->entries}));
    return owner->entries->back().get();
}
}  // namespace

LDAPMessage* ldap_first_entry(PLDAP ld, LDAPMessage* result) {
    if (!ld || !result || !result->owner) return nullptr;
    return wrapEntry(result, ::ldap_first_entry(ld->ld, result->msg));
}

LDAPMessage* ldap_next_entry(PLDAP ld, LDAPMessage* entry) {
    if (!ld || !entry || !entry->entries) return nullptr;
    ::LDAPMessage* next = ::ldap_next_entry(ld->ld, entry->msg);
    if (!next) return nullptr;
    // The wrapper joins the list shared with the owning result, so the walk needs only the
    // previous entry and the caller frees no entry itself.
    entry->entries->push_back(std::make_unique<Message>(Message{next, false, entry->entries}));
    return entry->entries->back().get();
}

// The library's text is freed here after copying; the caller releases the copy with ldap_memfreeW.
char16_t* ldap_get_dnW(PLDAP ld, LDAPMessage* entry) {
    if (!ld || !entry) return nullptr;
    char* dn = ::ldap_get_dn(ld->ld, entry->msg);
    char16_t* out = wideCopy(dn);
    ::ldap_memfree(dn);
    return out;
}

// Starts an attribute walk. The cursor is allocated here, holds the position for
// ldap_next_attributeW and is released with ber_free; it is null when libldap supplies none.
char16_t* ldap_first_attributeW(PLDAP ld, LDAPMessage* entry, BerElement** cursor) {
    if (!ld || !entry || !cursor) return nullptr;
    ::BerElement* ber = nullptr;
    char* name = ::ldap_first_attribute(ld->ld, entry->msg, &ber);
    *cursor = ber ? new AttributeCursor{ber} : nullptr;
    char16_t* out = wideCopy(name);
    ::ldap_memfree(name);
    return out;
}

char16_t* ldap_next_attributeW(PLDAP ld, LDAPMessage* entry, BerElement* cursor) {
    if (!ld || !entry || !cursor) return nullptr;
    char* name = ::ldap_next_attribute(ld->ld, entry->msg, cursor->ber);
    char16_t* out = wideCopy(name);
    ::ldap_memfree(name);
    return out;
}

// Copies the values into this interface's own berval type, as the list is later released by the
// ldap_value_free_len below and not by libldap's.
berval** ldap_get_values_lenW(PLDAP ld, LDAPMessage* entry, const char16_t* attribute) {
    auto name = narrow(attribute);
    if (!ld || !entry || !name) return nullptr;
    struct ::berval** values = ::ldap_get_values_len(ld->ld, entry->msg, name->c_str());
    if (!values) return nullptr;
    size_t n = static_cast<size_t>(::ldap_count_values_len(values));
    // The zeroed extra slot ends the list: two values take three slots, and counting and freeing
    // stop at the null.
    auto** out = static_cast<berval**>(std::calloc(n + 1, sizeof(berval*)));
    for (size_t i = 0; out && i < n; ++i) {
        out[i] = static_cast<berval*>(std::calloc(1, sizeof(berval)));
        if (!out[i]) break;
        out[i]->bv_len = static_cast<ULONG>(values[i]->bv_len);
        // At least one byte is requested, so that an empty value does not depend on what malloc(0)
        // returns.
        out[i]->bv_val = static_cast<char*>(std::malloc(values[i]->bv_len ? values[i]->bv_len : 1));
        if (out[i]->bv_val && values[i]->bv_len) std::memcpy(out[i]->bv_val, values[i]->bv_val, values[i]->bv_len);
    }
    ::ldap_value_free_len(values);
    return out;
}

ULONG ldap_count_values_len(berval** values) {
    ULONG n = 0;
    for (berval** v = values; v && *v; ++v) ++n;
    return n;
}

ULONG ldap_value_free_len(berval** values) {
    for (berval** v = values; v && *v; ++v) {
        std::free((*v)->bv_val);
        std::free(*v);
    }
    std::free(values);
    return kLdapSuccess;
}

void ldap_memfreeW(char16_t* text) { std::free(text); }

// The wrapped element is released before the cursor that holds it. A cursor from
// ldap_first_attributeW reads from the message's buffer, so freeBuffer should be 0 there.
void ber_free(BerElement* cursor, int freeBuffer) {
    if (!cursor) return;
    ::ber_free(cursor->ber, freeBuffer);
    delete cursor;
}

ULONG ldap_msgfree(LDAPMessage* result) {
    // Entries are refused because their messages and wrappers belong to the result. Once the
    // result is freed, entry pointers taken from it are invalid.
    if (!result || !result->owner) return kLdapParamError;
    ::ldap_msgfree(result->msg);
    delete result->entries;
    delete result;
    return kLdapSuccess;
}

ULONG ldap_unbind(PLDAP ld) {
    if (!ld) return kLdapParamError;
    int rc = ldap_unbind_ext_s(ld->ld, nullptr, nullptr);
    // The session is deleted whatever libldap returns, so the pointer must not be used again even
    // after an error.
    delete ld;
    return mapCode(rc);
}

const char16_t* ldap_err2stringW(ULONG code) {
    static std::mutex m;
    // Texts are cached and never erased, and map nodes do not move, so a returned pointer stays
    // valid after the lock is released and later codes are added.
    static std::map<ULONG, std::u16string> texts;
    std::lock_guard lock(m);
    auto it = texts.find(code);
    if (it == texts.end()) {
        const char* text = ::ldap_err2string(unmapCode(code));
        it = texts.emplace(code, utf8ToWide(text ? text : "").value_or(u"")).first;
    }
    return it->second.c_str();
}

int ldap_url_parse(const std::string& url, LdapUrl& out) {
    out = LdapUrl();
    // c_str() would end at an embedded NUL and the parser would accept just the part before it, so
    // such a URL is rejected whole. `out` is already reset, so failures leave it at its defaults.
    if (url.find('\0') != std::string::npos) return LDAP_URL_ERR_BADURL;
    LDAPURLDesc* desc = nullptr;
    int rc = ::ldap_url_parse(url.c_str(), &desc);
    if (rc != LDAP_URL_SUCCESS) return rc;
    if (desc->lud_host) out.host = desc->lud_host;
    out.port = desc->lud_port;
    if (desc->lud_dn) out.dn = desc->lud_dn;
    for (char** a = desc->lud_attrs; a && *a; ++a) out.attributes.emplace_back(*a);
    // A URL that names no scope gives -1, which lets the caller tell it from an explicit one;
    // hasFilter does the same for the filter.
    out.scope = desc->lud_scope == LDAP_SCOPE_DEFAULT ? -1 : desc->lud_scope;
    out.hasFilter = desc->lud_filter != nullptr;
    if (desc->lud_filter) out.filter = desc->lud_filter;
    ldap_free_urldesc(desc);
    return 0;
}

}  // namespace platform::ldap
