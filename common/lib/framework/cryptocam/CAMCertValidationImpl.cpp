#include "common/lib/framework/cryptocam/CAMCertValidationImpl.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocam/CAMModule.h"
#include "common/lib/framework/cryptocam/CamProtocol.h"
#include "common/lib/framework/profile/Conv.h"
#include "common/lib/framework/util/ThreadExceptions.h"

namespace Korvath::Crypto {

namespace {

constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kDefaultTimeout = 15000 * kTicksPerMs;   // 15000 ms

// One connection attempt. The worker and the caller share it; a worker that finishes after the
// caller gave up closes its own socket and touches nothing else.
struct Attempt {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    int status = -1;   // 0 or the errno of the failing step
    int fd = -1;
};

void connectWorker(std::shared_ptr<Attempt> attempt, uint32_t address, uint16_t port, int64_t timeoutMs) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int status = fd < 0 ? errno : 0;
    if (status == 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = address;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) status = errno;
    }
    if (status == 0) {
        // Zero would mean "no limit" to the socket; the reply is always bounded.
        const int64_t ms = timeoutMs > 0 ? timeoutMs : 1;
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            status = errno;
    }
    std::lock_guard<std::mutex> guard(attempt->m);
    if (attempt->abandoned || status != 0) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    attempt->fd = fd;
    attempt->status = status;
    attempt->done = true;
    attempt->cv.notify_one();
}

struct Socket {
    int fd;
    ~Socket() {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }
};

using Clock = std::chrono::steady_clock;

// What is left of the exchange's deadline, in whole milliseconds rounded up; 0 once it has passed.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

// Waits until the socket is ready for `events` within the deadline.
bool ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const int left = remainingMs(deadline);
        if (left == 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, left);
        if (n > 0) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) continue;   // woken early by rounding: look at the clock again
        return false;
    }
}

// Sending and reading share one deadline: a server that trickles its bytes cannot stretch the exchange.
bool sendAll(int fd, const uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!ready(fd, POLLOUT, deadline)) return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool receiveAll(int fd, uint8_t* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!ready(fd, POLLIN, deadline)) return false;
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void connectionFailed() { throw NetworkAccessException(u"CAM", 26, 27); }

}  // namespace

// A service nobody gave a profile waits the default, not zero: a zero wait fails every validation
// whose connection is not already made.
CAMCertValidationImpl::CAMCertValidationImpl(const WeakPtr<CAMModule>& module) : module_(module), timeout_(kDefaultTimeout) {
    SmartPtr<CAMModule> m = module_.lock();
    address_ = Cam::resolveAddress(m->getServerAddress().ansi());
}

void CAMCertValidationImpl::setProfile(SmartPtr<IProfileReader> profile) {
    if (!profile) {
        timeout_ = kDefaultTimeout;
        return;
    }
    DateTime value;
    Korvath::Profile::Conv::get(*profile, u"Cryptography/Provider/CAM/Timeout", value, DateTime(kDefaultTimeout));
    timeout_ = value.value();
}

CertValidationStatus CAMCertValidationImpl::validateCertForSigning(const ByteBuffer&, const DateTime&, int32_t) {
    throw InternalFunctionFailedException(u"Function not implemented", u"CAM",
                                          u"CAMCertValidationImpl::validateCertForSigning", KORVATH_CRYPTO_WHERE);
}

CertValidationStatus CAMCertValidationImpl::validateCert(const ByteBuffer& certificate, const DateTime&) {
    CertValidationStatus result;
    std::lock_guard<std::mutex> serial(lock_);
    SmartPtr<CAMModule> module = module_.lock();
    const ByteBuffer appId = module->getApplicationId();
    const int64_t timeoutMs = timeout_ > 0 ? timeout_ / kTicksPerMs : 0;
    // One deadline for the whole exchange: connecting, sending and reading the reply.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    auto attempt = std::make_shared<Attempt>();
    try {
        std::thread(connectWorker, attempt, address_, CAMModule::port(), timeoutMs).detach();
    } catch (const std::system_error&) {
        throw Korvath::Thread::ThreadResourceException();
    }
    Socket socket{-1};
    {
        std::unique_lock<std::mutex> wait(attempt->m);
        if (!attempt->cv.wait_until(wait, deadline, [&] { return attempt->done; })) {
            attempt->abandoned = true;
            throw NetworkAccessException(u"CAM", 24, 25);
        }
        if (attempt->status != 0) connectionFailed();
        socket.fd = attempt->fd;
        attempt->fd = -1;
    }

    const std::vector<uint8_t> request =
        Cam::encodeRequest(appId.data(), static_cast<uint32_t>(appId.size()), certificate.data(),
                           static_cast<uint32_t>(certificate.size()));
    if (!sendAll(socket.fd, request.data(), request.size(), deadline)) connectionFailed();
    Cam::readReply([&](uint8_t* data, size_t size) { return receiveAll(socket.fd, data, size, deadline); },
                   [&](const uint8_t* data, size_t size) { return sendAll(socket.fd, data, size, deadline); }, result);
    return result;
}

}  // namespace Korvath::Crypto
