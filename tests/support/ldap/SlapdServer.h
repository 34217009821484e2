#pragma once
// A private slapd on 127.0.0.1 for LDAP tests: its own configuration and database in a temporary folder,
// data loaded with slapadd, a free port chosen at start. It lives at most `lifetime` (an alarm set before
// exec) and dies with the test process; the destructor stops it.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace testsupport::ldap {

struct SlapdOptions {
    std::string suffix = "dc=test";
    std::string ldif;              // entries below (and including) the suffix
    bool requireAuthentication = false;   // refuse anonymous operations
    std::chrono::seconds lifetime{120};
};

class SlapdServer {
public:
    explicit SlapdServer(SlapdOptions options);
    ~SlapdServer();
    SlapdServer(const SlapdServer&) = delete;
    SlapdServer& operator=(const SlapdServer&) = delete;

    // False when slapd could not be started (the reason is in error()).
    bool running() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    unsigned short port() const { return port_; }
    // "ldap://127.0.0.1:<port>"
    std::string url() const;
    void stop();

private:
    std::string folder_;
    std::string error_;
    unsigned short port_ = 0;
    pid_t pid_ = -1;
};

// "attribute:: <base64>" for an LDIF value of raw bytes.
std::string ldifBinary(const std::string& attribute, const std::string& bytes);

}  // namespace testsupport::ldap
