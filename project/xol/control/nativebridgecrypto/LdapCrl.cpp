/*
 * Downloads a CRL from the directory entry that an LDAP URI names. fetch_ldap_crl parses the URI,
 * opens a session, connects, searches, and walks the found entries until entryValue gives it a
 * value. The connect and the search each ask timeLeft for their time limit first, so they share
 * the deadline of the running validation. The library's objects sit in holders that release them
 * on every return path. The bytes are not parsed here, so the caller must still find out whether
 * they are a CRL.
 */
#include <strings.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/base/CodePage.h"
#include "platform/ldap/Ldap.h"
#include "project/xol/control/nativebridgecrypto/CrlDownload.h"
#include "project/xol/control/nativebridgecrypto/FetchBudget.h"
#include "project/xol/control/nativebridgecrypto/NbcLog.h"

namespace Nbc {
namespace {

namespace wl = platform::ldap;

// fetch_ldap_crl declares the session before the search result, so the result is freed first and
// the session closed last.
struct SessionClose {
    void operator()(wl::Session* s) const { wl::ldap_unbind(s); }
};
struct MessageFree {
    void operator()(wl::Message* m) const { wl::ldap_msgfree(m); }
};
struct TextFree {
    void operator()(char16_t* t) const { wl::ldap_memfreeW(t); }
};
struct ValuesFree {
    void operator()(wl::berval** v) const { wl::ldap_value_free_len(v); }
};
// The 0 keeps ber_free from releasing the buffer under the cursor, which the cursor does not own.
struct CursorFree {
    void operator()(wl::AttributeCursor* c) const { wl::ber_free(c, 0); }
};
using Text = std::unique_ptr<char16_t, TextFree>;

void logError(int code) {
    std::string text = platform::wideToUtf8(wl::ldap_err2stringW(static_cast<platform::ULONG>(code))).value_or("");
    NBC_LOG(kLogTrace, "OpenLDAP error: [%s]\n", text.c_str());
}

// A CRL lives in one entry: a search that finds more is no CRL lookup.
constexpr platform::ULONG kSizeLimit = 4;
// Asked by name when the URI names none, so that no other attribute of the entry travels.
const char* const kCrlAttributes[] = {"certificateRevocationList;binary", "authorityRevocationList;binary",
                                      "certificateRevocationList", "authorityRevocationList"};

// Null and text that does not convert both become an empty string.
std::u16string wide(const char* text) { return text ? platform::utf8ToWide(text).value_or(u"") : u""; }

// The attributes a CRL is kept in; their values win over any other binary value of the entry.
bool isCrlAttribute(const std::string& name) {
    // Cuts off options: in "certificateRevocationList;binary" the ';' is at index 25, which leaves
    // the bare name. Without a ';' the whole name stays.
    std::string base = name.substr(0, name.find(';'));
    return strcasecmp(base.c_str(), "certificateRevocationList") == 0 ||
           strcasecmp(base.c_str(), "authorityRevocationList") == 0;
}

// The first value of the entry's CRL attributes, else its first binary value.
std::optional<Bytes> entryValue(wl::PLDAP ld, wl::Message* entry) {
    // Returned only after all attributes were seen, since a CRL attribute may still follow the
    // first binary value.
    std::optional<Bytes> fallback;
    wl::AttributeCursor* raw = nullptr;
    Text name(wl::ldap_first_attributeW(ld, entry, &raw));
    // Takes over the cursor after the call above has filled raw; a null cursor ends the loop after
    // the first name.
    std::unique_ptr<wl::AttributeCursor, CursorFree> cursor(raw);
    for (; name; name.reset(cursor ? wl::ldap_next_attributeW(ld, entry, cursor.get()) : nullptr)) {
        std::unique_ptr<wl::berval*, ValuesFree> values(wl::ldap_get_values_lenW(ld, entry, name.get()));
        if (!values || wl::ldap_count_values_len(values.get()) == 0) continue;
        const wl::berval* v = values.get()[0];
        // An empty or oversized value does not fail the lookup: the loop moves on to the next
        // attribute. Further values of the same attribute are not tried.
        if (!v->bv_val || v->bv_len == 0 || v->bv_len > kMaxCrlBytes) continue;
        // Copied because the values are freed at the end of this pass.
        Bytes bytes(v->bv_val, v->bv_val + v->bv_len);
        if (isCrlAttribute(platform::wideToUtf8(name.get()).value_or(""))) return bytes;
        if (!fallback) fallback = std::move(bytes);
    }
    return fallback;
}

// What is left of the validation's deadline for the next step: nullopt (logged) once it is used up, a zero
// time-out (the session's own) outside a validation.
std::optional<wl::l_timeval> timeLeft(const std::string& uri) {
    const int64_t left = fetchTimeLeftMs();
    if (left == 0) {
        NBC_LOG(kLogTrace, "The time for downloads of this validation is used up. LDAP URI [%s]\n", uri.c_str());
        return std::nullopt;
    }
    wl::l_timeval limit;
    // 2500 ms become 2 s and 500000 µs. Even 1 ms gives 1000 µs, so a limit with both fields zero
    // can only mean that no deadline applies; the callers test for that and pass null instead.
    if (left > 0) limit = {static_cast<platform::LONG>(left / 1000), static_cast<platform::LONG>((left % 1000) * 1000)};
    return limit;
}

}  // namespace

// Returns 0 exactly when `out` holds a non-empty value. Otherwise `out` is empty and the result is
// the library's error code, or -1 when there is none to report, as when the time is used up or no
// entry has a usable value.
int fetch_ldap_crl(const std::string& uri, Bytes& out) {
    NbcTraceScope trace("fetch_ldap_crl");
    out.clear();
    wl::LdapUrl parsed;
    int rc = wl::ldap_url_parse(uri, parsed);
    if (rc != 0) {
        NBC_LOG(kLogTrace, "Error parsing LDAP URI [%s]\n", uri.c_str());
        logError(rc);
        return rc;
    }
    std::u16string host = wide(parsed.host.c_str());
    // A URI without a host passes null, which leaves the choice of server to the library; one
    // without a port gets the standard LDAP port.
    platform::ULONG port = parsed.port > 0 ? static_cast<platform::ULONG>(parsed.port) : wl::kLdapPort;
    std::unique_ptr<wl::Session, SessionClose> ld(wl::ldap_initW(host.empty() ? nullptr : host.c_str(), port));
    if (!ld) {
        // No session is a failure whatever the last error says.
        int code = static_cast<int>(wl::LdapGetLastError());
        NBC_LOG(kLogTrace, "Error initializing LDAP connection. LDAP URI [%s]\n", uri.c_str());
        logError(code);
        return code ? code : -1;
    }
    platform::ULONG version = wl::kLdapVersion3;
    // A failure here is logged but does not end the download: the session goes on with the version
    // it has.
    if (platform::ULONG e = wl::ldap_set_optionW(ld.get(), wl::kLdapOptProtocolVersion, &version)) {
        NBC_LOG(kLogTrace, "Cannot set LDAP version 3. LDAP URI [%s]\n", uri.c_str());
        logError(static_cast<int>(e));
    }
    std::u16string base = wide(parsed.dn.c_str()), filter = wide(parsed.filter.c_str());
    // Each blocking step takes what is left of the validation's deadline when it starts.
    std::optional<wl::l_timeval> limit = timeLeft(uri);
    if (!limit) return -1;
    platform::ULONG connected = wl::ldap_connect(ld.get(), limit->tv_sec || limit->tv_usec ? &*limit : nullptr);
    if (connected != wl::kLdapSuccess) {
        NBC_LOG(kLogTrace, "Error querying LDAP URI [%s]\n", uri.c_str());
        logError(static_cast<int>(connected));
        return static_cast<int>(connected);
    }
    std::vector<std::u16string> names;
    for (const std::string& a : parsed.attributes) names.push_back(wide(a.c_str()));
    if (names.empty())
        for (const char* a : kCrlAttributes) names.push_back(wide(a));
    // The pointers lead into the strings of names, so they are taken after its last push_back,
    // which could move the strings, and names must outlive the search. The null marks the end of
    // the list.
    std::vector<char16_t*> attrs;
    for (auto& n : names) attrs.push_back(n.data());
    attrs.push_back(nullptr);
    // Without a scope in the URI, just the entry named by the DN is searched.
    platform::ULONG scope = parsed.scope < 0 ? wl::kLdapScopeBase : static_cast<platform::ULONG>(parsed.scope);
    wl::Message* resultRaw = nullptr;
    limit = timeLeft(uri);
    if (!limit) return -1;
    platform::ULONG searched = wl::ldap_search_ext_sW(
        ld.get(), base.c_str(), scope, parsed.hasFilter ? filter.c_str() : nullptr,
        attrs.data(), 0, nullptr, nullptr, limit->tv_sec || limit->tv_usec ? &*limit : nullptr, kSizeLimit, &resultRaw);
    // Owned before the return code is looked at, because a failed search can also hand back a
    // message that has to be freed.
    std::unique_ptr<wl::Message, MessageFree> result(resultRaw);
    // Past the size limit the first entries still came.
    if (searched != wl::kLdapSuccess && !(searched == wl::kLdapSizelimitExceeded && result)) {
        NBC_LOG(kLogTrace, "Error querying LDAP URI [%s]\n", uri.c_str());
        logError(static_cast<int>(searched));
        return static_cast<int>(searched);
    }
    // Entries are part of the result and are not freed one by one. The walk stops at the first
    // entry that gives a value.
    for (wl::Message* entry = wl::ldap_first_entry(ld.get(), result.get()); entry && out.empty();
         entry = wl::ldap_next_entry(ld.get(), entry)) {
        Text dn(wl::ldap_get_dnW(ld.get(), entry));
        if (dn) {
            std::string dnText = platform::wideToUtf8(dn.get()).value_or("");
            NBC_LOG(kLogTrace, "dn: %s\n", dnText.c_str());
        }
        if (auto value = entryValue(ld.get(), entry)) {
            out = std::move(*value);
            NBC_LOG(kLogTrace, "CRL downloaded from LDAP URI [%s]\n", uri.c_str());
        }
    }
    if (out.empty()) NBC_LOG(kLogTrace, "Failed to download CRL from LDAP URI [%s]\n", uri.c_str());
    return out.empty() ? -1 : 0;
}

}  // namespace Nbc
