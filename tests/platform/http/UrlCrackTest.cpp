/*
 * Checks how WinHttpCrackUrl splits a URL into scheme, host, port, path and extra part, and which
 * error it gives for a URL it refuses. The value-parameterised tests ask for pointers into the URL
 * itself, while the last test supplies a buffer of its own that is too short.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base/LastError.h"
#include "platform/http/WinHttp.h"

namespace {
using namespace platform;

// The expected parts. extra keeps its leading "?" or "#", and host is written without the brackets
// of an IPv6 literal.
struct CrackCase {
    const char16_t* url;
    int scheme;
    std::u16string host;
    INTERNET_PORT port;
    std::u16string path;
    std::u16string extra;
};

class CrackUrl : public testing::TestWithParam<CrackCase> {};

TEST_P(CrackUrl, GivesPartsAsPointersIntoTheUrl) {
    const CrackCase& c = GetParam();
    URL_COMPONENTS parts;
    // A length of -1 asks for a pointer into the URL in place of a copy. Such parts have no
    // terminating zero, so they are read with their lengths below.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    ASSERT_TRUE(WinHttpCrackUrl(c.url, 0, 0, &parts));
    EXPECT_EQ(parts.nScheme, c.scheme);
    EXPECT_EQ(std::u16string(parts.lpszHostName, parts.dwHostNameLength), c.host);
    EXPECT_EQ(parts.nPort, c.port);
    EXPECT_EQ(std::u16string(parts.lpszUrlPath, parts.dwUrlPathLength), c.path);
    EXPECT_EQ(std::u16string(parts.lpszExtraInfo, parts.dwExtraInfoLength), c.extra);
    // A host that starts before the URL's first character could not be a pointer into it.
    EXPECT_GE(parts.lpszHostName, c.url);
}

// Without a port in the URL the scheme decides, 80 or 443. The host keeps its upper-case letters,
// and user name and password do not become part of it.
INSTANTIATE_TEST_SUITE_P(
    Table, CrackUrl,
    testing::Values(CrackCase{u"http://example.test/a/b.crl", INTERNET_SCHEME_HTTP, u"example.test", 80, u"/a/b.crl", u""},
                    CrackCase{u"HTTPS://Example.test:8443/x?y=1", INTERNET_SCHEME_HTTPS, u"Example.test", 8443, u"/x", u"?y=1"},
                    CrackCase{u"https://host", INTERNET_SCHEME_HTTPS, u"host", 443, u"", u""},
                    CrackCase{u"http://[::1]:8080/ocsp", INTERNET_SCHEME_HTTP, u"::1", 8080, u"/ocsp", u""},
                    CrackCase{u"http://[::ffff:127.0.0.1]/", INTERNET_SCHEME_HTTP, u"::ffff:127.0.0.1", 80, u"/", u""},
                    CrackCase{u"http://user:pw@host:81/p#f", INTERNET_SCHEME_HTTP, u"host", 81, u"/p", u"#f"}));

struct BadUrl {
    const char16_t* url;
    DWORD error;
};

class CrackBadUrl : public testing::TestWithParam<BadUrl> {};

TEST_P(CrackBadUrl, FailsWithWinHttpError) {
    URL_COMPONENTS parts;
    // The host alone is requested, yet faults in the port or the path must still fail the call.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    EXPECT_FALSE(WinHttpCrackUrl(GetParam().url, 0, 0, &parts));
    EXPECT_EQ(GetLastError(), GetParam().error);
}

// A well-formed URL with another scheme gets its own error, apart from text that is no valid URL.
// Port 99999 is above the limit of 65535, and "12ab" is not a number.
INSTANTIATE_TEST_SUITE_P(Table, CrackBadUrl,
                         testing::Values(BadUrl{u"ftp://host/file", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
                                         BadUrl{u"file:///etc/passwd", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
                                         BadUrl{u"ldap://dir/cn=x", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
                                         BadUrl{u"no scheme", ERROR_WINHTTP_INVALID_URL},
                                         BadUrl{u"http://", ERROR_WINHTTP_INVALID_URL},
                                         BadUrl{u"http://host:99999/", ERROR_WINHTTP_INVALID_URL},
                                         BadUrl{u"http://host:12ab/", ERROR_WINHTTP_INVALID_URL},
                                         BadUrl{u"http://[::1/", ERROR_WINHTTP_INVALID_URL},
                                         BadUrl{u"http://host/a b", ERROR_WINHTTP_INVALID_URL}));

TEST(CrackUrlCopy, ShortBufferAsksForTheSize) {
    char16_t host[4];
    URL_COMPONENTS parts;
    parts.lpszHostName = host;
    // With a buffer supplied, the length going in is its capacity in characters.
    parts.dwHostNameLength = 4;
    EXPECT_FALSE(WinHttpCrackUrl(u"http://longhost/", 0, 0, &parts));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The size asked for includes the terminating zero: "longhost" has 8 characters, so 9.
    EXPECT_EQ(parts.dwHostNameLength, 9u);
}

}  // namespace
