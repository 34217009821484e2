#pragma once
// The wldap32 calls the certificate services make, on OpenLDAP's libldap. Texts are UTF-16 as on Windows;
// constants carry wldap32's values under names of their own (libldap's macros take the usual ones);
// result codes are wldap32's (the LDAP protocol codes, and 0x51.. for the client's own errors). Every
// session reads no ldap.conf or ldaprc (LDAPNOINIT, set while the library loads), carries network and
// operation time-outs, and refuses an incoming message larger than kMaxIncomingBytes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Types.h"

namespace platform::ldap {

struct Session;
struct Message;
struct AttributeCursor;
using PLDAP = Session*;
using LDAPMessage = Message;
using BerElement = AttributeCursor;

struct berval {
    ULONG bv_len = 0;
    char* bv_val = nullptr;
};

struct l_timeval {
    LONG tv_sec = 0;
    LONG tv_usec = 0;
};

constexpr ULONG kLdapSuccess = 0x00;
constexpr ULONG kLdapSizelimitExceeded = 0x04;
constexpr ULONG kLdapServerDown = 0x51;
constexpr ULONG kLdapTimeout = 0x55;
constexpr ULONG kLdapParamError = 0x59;
constexpr ULONG kLdapNoMemory = 0x5a;
constexpr ULONG kLdapConnectError = 0x5b;
constexpr ULONG kLdapPort = 389;

constexpr ULONG kLdapScopeBase = 0;
constexpr ULONG kLdapScopeOneLevel = 1;
constexpr ULONG kLdapScopeSubtree = 2;

constexpr int kLdapOptProtocolVersion = 0x11;
constexpr ULONG kLdapVersion3 = 3;

// Time-outs every session starts with: connecting, and each operation.
constexpr int kNetworkTimeoutSeconds = 10;
constexpr int kOperationTimeoutSeconds = 30;
// The largest message a session accepts from a server.
constexpr size_t kMaxIncomingBytes = 16u * 1024 * 1024;

// A session to the host (null: none given, which fails) and port; nothing is sent yet. Null on failure,
// with LdapGetLastError telling why.
PLDAP ldap_initW(const char16_t* host, ULONG port);
ULONG LdapGetLastError();
// Connects now, within `timeout` (null: the session's network time-out) for the name lookup and all the
// host's addresses together: the name is resolved once, on a helper thread that is waited for only within
// the time-out (a resolver that hangs is left behind, not waited out), and each address is tried in turn
// with what is left. kLdapTimeout when the lookup does not answer in time.
ULONG ldap_connect(PLDAP ld, l_timeval* timeout);
// The name lookup ldap_connect uses: the host's numeric addresses (IPv6 in brackets). Empty: the system's
// resolver. Tests put one in that stalls and take it out again.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
void setHostResolver(HostResolver resolver);
// The connect itself: to the first of `addresses` (numeric hosts, IPv6 in brackets) that accepts, on the
// session's port, every attempt within what is left of `timeoutMs`. kLdapTimeout once it has run out.
ULONG connectToAddresses(PLDAP ld, const std::vector<std::string>& addresses, int64_t timeoutMs);
// kLdapOptProtocolVersion only (an ULONG value).
ULONG ldap_set_optionW(PLDAP ld, int option, const void* value);
// A synchronous search without a bind beforehand (anonymous). `attrs` is null or NULL-terminated. A null
// time-out uses the session's operation time-out; a size limit of 0 is none. A search that hit the size
// limit answers kLdapSizelimitExceeded with the entries received in `result`.
ULONG ldap_search_ext_sW(PLDAP ld, const char16_t* base, ULONG scope, const char16_t* filter, char16_t** attrs,
                         ULONG attrsOnly, void* serverControls, void* clientControls, l_timeval* timeout,
                         ULONG sizeLimit, LDAPMessage** result);
LDAPMessage* ldap_first_entry(PLDAP ld, LDAPMessage* result);
LDAPMessage* ldap_next_entry(PLDAP ld, LDAPMessage* entry);
// Texts freed with ldap_memfreeW.
char16_t* ldap_get_dnW(PLDAP ld, LDAPMessage* entry);
char16_t* ldap_first_attributeW(PLDAP ld, LDAPMessage* entry, BerElement** cursor);
char16_t* ldap_next_attributeW(PLDAP ld, LDAPMessage* entry, BerElement* cursor);
// Values freed with ldap_value_free_len.
berval** ldap_get_values_lenW(PLDAP ld, LDAPMessage* entry, const char16_t* attribute);
ULONG ldap_count_values_len(berval** values);
ULONG ldap_value_free_len(berval** values);
void ldap_memfreeW(char16_t* text);
void ber_free(BerElement* cursor, int freeBuffer);
ULONG ldap_msgfree(LDAPMessage* result);
ULONG ldap_unbind(PLDAP ld);
// A static text for the code (wldap32's numbers).
const char16_t* ldap_err2stringW(ULONG code);

// An "ldap://" URL as OpenLDAP's parser reads it: host (empty when none), port (0 when none), base DN,
// attributes, scope (-1 when none) and filter (empty when none).
struct LdapUrl {
    std::string host;
    int port = 0;
    std::string dn;
    std::vector<std::string> attributes;
    int scope = -1;
    std::string filter;
    bool hasFilter = false;
};
// 0 with `out` filled, else the parser's code (ldap_err2stringW gives its text).
int ldap_url_parse(const std::string& url, LdapUrl& out);

}  // namespace platform::ldap
