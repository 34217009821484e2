#pragma once
// A listener on a loopback address that never takes a connection: its queue is full from the start, so a
// client's connect gets no answer at all and waits until the client gives up, as at an address where
// nothing answers. No thread; closed when destroyed.
#include <string>

namespace testsupport::http {

class StalledListener {
public:
    // `address` is a 127.x.y.z address; port 0 picks a free one.
    explicit StalledListener(const std::string& address = "127.0.0.1", unsigned short port = 0);
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    unsigned short port() const { return port_; }
    // "<address>:<port>", to put behind a scheme.
    std::string hostPort() const { return address_ + ":" + std::to_string(port_); }

private:
    std::string address_;
    int listenFd_ = -1;
    int fillerFd_ = -1;
    unsigned short port_ = 0;
};

}  // namespace testsupport::http
