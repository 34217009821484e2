// The CAM provider against a fake CAM server on 127.0.0.1, and the bytes of its protocol.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/cryptocam/CAMCertValidationImpl.h"
#include "common/lib/framework/cryptocam/CAMModule.h"
#include "common/lib/framework/cryptocam/CamProtocol.h"
#include "tests/common/lib/framework/crypto/ValidationTestSupport.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
using Bytes = std::vector<uint8_t>;

// Least significant byte first, whatever the host's byte order: le32(0x200) gives 00 02 00 00.
Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A well-formed reply: header, then a 28-byte head with the status at offset 4.
Bytes reply(uint32_t status) {
    // The bytes outside the status stay zero. With the 8-byte header the whole reply is 36 bytes,
    // and the status lands at byte 12 of the message.
    Bytes body(28, 0);
    const Bytes s = le32(status);
    std::copy(s.begin(), s.end(), body.begin() + 4);
    return cat({le32(3), le32(static_cast<uint32_t>(body.size())), body});
}

// A CAM server on 127.0.0.1: answers each connection with the next scripted action, logs the requests,
// and stops by itself after its lifetime.
class FakeCamServer {
public:
    // An aggregate, so a script entry such as {reply(6)} sets the answer alone and keeps the
    // defaults: no delay, the request read first, the answer sent in one piece.
    struct Action {
        Bytes answer;
        std::chrono::milliseconds delay{0};
        bool readRequest = true;
        std::chrono::milliseconds perByte{0};   // trickles the answer a byte at a time
    };
    // The socket already listens when the constructor returns, so a client may connect before
    // run() reaches its first accept; the connection waits in the backlog.
    explicit FakeCamServer(std::vector<Action> script) : script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        // sin_port stays zero, so the kernel picks a free port and parallel test runs don't
        // collide. getsockname then reads back the port that was chosen.
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, when the socket, the port and all the members that run() uses are ready.
        thread_ = std::thread([this] { run(); });
    }
    // The thread must end before fd_ is closed, because run() polls that descriptor. The join can
    // take several seconds when the thread is inside readExactly, which looks at its own 5 s limit
    // and not at stop_.
    ~FakeCamServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    uint16_t port() const { return port_; }
    // Returns a copy made under the lock, since the server thread may be appending at the same
    // moment.
    std::vector<Bytes> requests() {
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }
    // The 8 bytes a client sent after it had its answer. A connection that closes without sending
    // them leaves the value of an earlier one in place.
    Bytes lastReceivedAfterReply() {
        std::lock_guard<std::mutex> g(m_);
        return afterReply_;
    }

private:
    // Loops because recv may hand over fewer bytes than asked. The 5 s limit applies to each wait,
    // not to the whole read, and a closed connection or an error gives false.
    static bool readExactly(int fd, uint8_t* p, size_t n) {
        while (n) {
            pollfd pf{fd, POLLIN, 0};
            if (::poll(&pf, 1, 5000) <= 0) return false;
            const ssize_t got = ::recv(fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    // Serves connections strictly one after another on a single thread, so a delayed answer also
    // holds up the clients queued behind it. The 60 s lifetime is checked between connections.
    void run() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        size_t next = 0;
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd pf{fd_, POLLIN, 0};
            // Waking every 50 ms lets the loop notice stop_ without a connection having to arrive.
            if (::poll(&pf, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // Past the end of the script each further connection gets status 0, so a server with
            // an empty script still answers.
            const Action action = next < script_.size() ? script_[next] : Action{reply(0)};
            ++next;
            Bytes request(8);
            if (action.readRequest && readExactly(c, request.data(), 8)) {
                // The body length is the little-endian word at bytes 4 to 7. The top byte is
                // widened to unsigned before its shift, as shifting it by 24 as an int could reach
                // the sign bit. The request checked in StatusWords has 31 here, which makes 39
                // bytes in all.
                const uint32_t rest = request[4] | request[5] << 8 | request[6] << 16 | uint32_t(request[7]) << 24;
                request.resize(8 + rest);
                readExactly(c, request.data() + 8, rest);
                // The lock is released, with the request logged, before the answer goes out. A
                // test that has received its reply can therefore read requests() without waiting.
                std::lock_guard<std::mutex> g(m_);
                requests_.push_back(request);
            }
            // The delay is slept in 10 ms steps so that the destructor can cut it short.
            const auto until = std::chrono::steady_clock::now() + action.delay;
            while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (action.perByte.count() == 0) {
                ::send(c, action.answer.data(), action.answer.size(), MSG_NOSIGNAL);
            } else {
                for (size_t i = 0; i < action.answer.size() && !stop_; ++i) {
                    // A client that gave up makes send fail, which ends the trickle; MSG_NOSIGNAL
                    // turns that into an error return instead of a SIGPIPE that would kill the
                    // test process.
                    if (::send(c, &action.answer[i], 1, MSG_NOSIGNAL) != 1) break;
                    std::this_thread::sleep_for(action.perByte);
                }
            }
            // Waits for a possible answer to the reply. A client that hangs up ends the wait at
            // once, and one that stays connected but silent ends it after 5 s.
            Bytes after(8);
            if (readExactly(c, after.data(), 8)) {
                std::lock_guard<std::mutex> g(m_);
                afterReply_ = after;
            }
            ::close(c);
            // Counted after afterReply_ is stored, so a test that has seen the count rise can read
            // that connection's value.
            ++served_;
        }
    }
    std::vector<Action> script_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};

public:
    // Atomic because the tests poll it without the lock while the server thread counts.
    std::atomic<int> served_{0};

private:
    std::thread thread_;
    std::mutex m_;
    std::vector<Bytes> requests_;
    Bytes afterReply_;
};

class CamValidationTest : public CryptoTest {
protected:
    void TearDown() override {
        // The port is set through a static function and would outlast this test's module, so it is
        // reset before the next test runs.
        CAMModule::setPortForTesting(0);
        CryptoTest::TearDown();
    }
    // Points the CAM client at the fake and returns its validation service with the given time-out
    // in milliseconds. The module is kept in module_ so that a test can also question it directly.
    SmartPtr<ICertValidation> service(FakeCamServer& server, const char16_t* timeoutMs = u"5000") {
        CAMModule::setPortForTesting(server.port());
        module_ = CAMModule::create(u"127.0.0.1", ByteBuffer("AGENCY", 6));
        auto v = SmartPtr<ICertValidation>::dynamic_from(module_->getService(kCertValidation));
        v->setProfile(memorySettings({{u"Cryptography/Provider/CAM/Timeout", timeoutMs}}));
        return v;
    }
    // A DER SEQUENCE holding the integer 5, not a real certificate. The request expected in
    // StatusWords carries these five bytes unchanged.
    const ByteBuffer cert_ = ByteBuffer("\x30\x03\x02\x01\x05", 5);
    SmartPtr<CAMModule> module_;
};

// Each row ties a status word to the full set of result flags. Statuses 1 and 3 both mean revoked
// and differ in the code, 0 against 6; the other rows keep code 10.
TEST_F(CamValidationTest, StatusWords) {
    struct Case {
        uint32_t status;
        const char* expected;
    } const cases[] = {
        {0, "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=0 code=10 mode=2"},
        {1, "sig=0 exp=0 nyv=0 untr=0 rev=1 self=0 fips=0 path=0 pol=0 code=0 mode=2"},
        {2, "sig=0 exp=1 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=0 code=10 mode=2"},
        {3, "sig=0 exp=0 nyv=0 untr=0 rev=1 self=0 fips=0 path=0 pol=0 code=6 mode=2"},
        {4, "sig=1 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=0 code=10 mode=2"},
        {9, "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=1 pol=0 code=10 mode=2"},
    };
    // One action per case in the same order, because each validation makes its own connection and
    // takes the next action.
    std::vector<FakeCamServer::Action> script;
    for (const auto& c : cases) script.push_back({reply(c.status)});
    FakeCamServer server(script);
    auto v = service(server);
    for (const auto& c : cases) EXPECT_EQ(describe(v->validateCert(cert_, DateTime::now())), c.expected) << c.status;
    // The request: tag, length, block head, application id, certificate.
    const Bytes expected = cat({le32(3), le32(20 + 6 + 5), le32(0x200), le32(6), le32(0), le32(5), le32(0),
                                Bytes{'A', 'G', 'E', 'N', 'C', 'Y'}, Bytes{0x30, 0x03, 0x02, 0x01, 0x05}});
    // Stops the test here if nothing was logged, since front() on an empty vector is undefined.
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().front(), expected);
}

// The calls must keep the order of the script. 6 becomes an argument error, 7 and 8 network
// errors, and both 12 and the out-of-range 0xFFFFFFFF an internal failure.
TEST_F(CamValidationTest, StatusesThatThrow) {
    FakeCamServer server({{reply(6)}, {reply(7)}, {reply(8)}, {reply(12)}, {reply(0xFFFFFFFF)}});
    auto v = service(server);
    EXPECT_THROW(v->validateCert(cert_, DateTime::now()), InvalidArgumentException);
    // Caught by hand because the status itself is checked too: the exception carries the server's
    // 7, where a malformed reply gives -1.
    try {
        v->validateCert(cert_, DateTime::now());
        ADD_FAILURE();
    } catch (const NetworkAccessException& e) {
        EXPECT_EQ(e.code(), 7);
    }
    EXPECT_THROW(v->validateCert(cert_, DateTime::now()), NetworkAccessException);
    EXPECT_THROW(v->validateCert(cert_, DateTime::now()), InternalFunctionFailedException);
    EXPECT_THROW(v->validateCert(cert_, DateTime::now()), InternalFunctionFailedException);
}

// Five malformed replies, each of which must end in a network error with code -1. The fake holds a
// connection open for up to 5 s after answering, so a client waiting for the missing bytes of
// truncated or halfHeader reaches its 2000 ms time-out before any end of stream.
TEST_F(CamValidationTest, HostileReplies) {
    const Bytes shortBody = cat({le32(3), le32(4), le32(0)});                    // no room for the status
    const Bytes oversized = cat({le32(3), le32(0x7FFFFFFF), Bytes(28, 0)});     // a length no reply has
    const Bytes truncated = cat({le32(3), le32(28), Bytes(10, 0)});              // ends before its length
    const Bytes halfHeader = le32(3);
    // Last in the script, so that once five connections are served the stored after-reply bytes
    // are those of this case.
    const Bytes foreignTag = cat({le32(2), le32(28), Bytes(28, 0)});
    FakeCamServer server({{shortBody}, {oversized}, {truncated}, {halfHeader}, {foreignTag}});
    auto v = service(server, u"2000");
    for (int i = 0; i < 5; ++i) {
        try {
            v->validateCert(cert_, DateTime::now());
            ADD_FAILURE() << i;
        } catch (const NetworkAccessException& e) {
            EXPECT_EQ(e.code(), -1) << i;
        }
    }
    // A header of another tag is answered {3, 0}.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The client can throw before the fake's thread has read the refusal, so the test waits for
    // the count, with a bound that keeps a failure from hanging.
    while (server.served_ < 5 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.lastReceivedAfterReply(), cat({le32(3), le32(0)}));
}

TEST_F(CamValidationTest, SlowServerThenGoodReply) {
    // The first reply comes after the time-out; the next validation has its own attempt and succeeds.
    FakeCamServer server({{reply(1), std::chrono::milliseconds(1500)}, {reply(0)}});
    auto v = service(server, u"300");
    EXPECT_THROW(v->validateCert(cert_, DateTime::now()), NetworkAccessException);
    // The fake serves one connection at a time: let it finish the slow one.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // After the 300 ms time-out the fake still sleeps for about 1200 ms. A second validation
    // started now would use up its own 300 ms in the backlog.
    while (server.served_ < 1 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(v->validateCert(cert_, DateTime::now()).revoked, 0);
}

// The 36 bytes at 250 ms each take about 9 s against a limit of 1000 ms. A time-out restarted by
// each received byte would never fire, so the exception shows that one deadline covers the reply.
TEST_F(CamValidationTest, TrickledReplyMeetsOneDeadline) {
    // Every byte comes well within the time-out, the whole reply far outside it.
    FakeCamServer server({{reply(0), std::chrono::milliseconds(0), true, std::chrono::milliseconds(250)}});
    auto v = service(server, u"1000");
    EXPECT_THROW(v->validateCert(cert_, DateTime::now()), NetworkAccessException);
}

TEST_F(CamValidationTest, NoServerAndSettings) {
    FakeCamServer server({});
    auto v = service(server);
    // The setting is in milliseconds and the result in units of 100 ns, 10000 to the millisecond:
    // 5000 gives 50,000,000.
    EXPECT_EQ(SmartPtr<CAMCertValidationImpl>::dynamic_from(v)->timeoutTicks(), 5000LL * 10000);
    // A null profile brings back the default of 15000 ms; the 5000 set earlier does not survive.
    v->setProfile(SmartPtr<IProfileReader>());
    EXPECT_EQ(SmartPtr<CAMCertValidationImpl>::dynamic_from(v)->timeoutTicks(), 15000LL * 10000);
    // Nothing listens on the port of a server that has stopped: the connection fails.
    {
        // Leaving the block closes the listener while its port number stays set. The service was
        // made with the port of the live server, so the failure that follows also shows that the
        // port is looked up when connecting.
        FakeCamServer gone({});
        CAMModule::setPortForTesting(gone.port());
    }
    EXPECT_THROW(v->validateCert(cert_, DateTime::now()), NetworkAccessException);
    // A different exception from the line above: validation for signing ends in an internal
    // failure, not in the error of the dead port.
    EXPECT_THROW(v->validateCertForSigning(cert_, DateTime::now(), 5), InternalFunctionFailedException);
    EXPECT_THROW(module_->getService(kHashing), NotImplementedException);
    EXPECT_THROW(module_->getPrivateKeyType(), PrivateSessionRequiredException);
    EXPECT_EQ(module_->getModuleId(kCertValidation), 3);
}

// The same client reached through settings alone. The spaces around the server address are
// deliberate: the validation succeeds only if they are dropped.
TEST_F(CamValidationTest, ManagerMakesTheCamModule) {
    FakeCamServer server({{reply(3)}});
    CAMModule::setPortForTesting(server.port());
    auto m = Korvath::CryptoManager::CryptoManager::getInstance(memorySettings(
        {{u"Cryptography/Provider/DefaultCertValidationProvider", u"CAM"}, {u"Cryptography/Provider/CAM/ServerAddress", u" 127.0.0.1 "}}));
    EXPECT_EQ(m->getModuleId(kCertValidation), 3);
    auto v = SmartPtr<ICertValidation>::dynamic_from(m->getService(kCertValidation));
    v->setProfile(memorySettings({{u"Cryptography/Provider/CAM/Timeout", u"5000"}}));
    EXPECT_EQ(v->validateCert(derOf(pki().user.cert.get()), DateTime::now()).revoked, 1);
    // Without an application id the word "Quillet" is sent.
    ASSERT_EQ(server.requests().size(), 1u);
    const Bytes request = server.requests().front();
    // The application id starts at byte 28, after the 8-byte header and the five 4-byte words of
    // the block head, and its seven letters end at byte 35.
    EXPECT_EQ(Bytes(request.begin() + 28, request.begin() + 35), (Bytes{'Q', 'u', 'i', 'l', 'l', 'e', 't'}));
}

// The reply read from bytes, as the client reads it from its socket: a short read never waits for bytes
// that were not announced, and a foreign tag is answered before the refusal.
TEST(CamProtocol, ReplyFromBytes) {
    // The one accepted row has a 16-byte body with status 2, so a body shorter than the usual 28
    // bytes is enough as long as the status fits in it.
    struct Case {
        Bytes bytes;
        bool throws;
        bool answered;   // the {3, 0} refusal was sent
    } const cases[] = {
        {cat({le32(3), le32(16), le32(0x200), le32(2), Bytes(8, 0)}), false, false},
        {cat({le32(3), le32(4), le32(0)}), true, false},
        {cat({le32(3), le32(0xFFFFFFFF)}), true, false},
        {cat({le32(3), le32(28), Bytes(10, 0)}), true, false},
        {le32(3), true, false},
        {cat({le32(2), le32(28), Bytes(28, 0)}), true, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Bytes& in = cases[i].bytes;
        size_t offset = 0;
        Bytes sent;
        // All or nothing: a request for more than is left copies nothing and fails, as a closed
        // socket would. offset never passes the size, so the subtraction can't wrap.
        auto receive = [&](uint8_t* out, size_t n) {
            if (n > in.size() - offset) return false;
            std::copy(in.begin() + static_cast<std::ptrdiff_t>(offset), in.begin() + static_cast<std::ptrdiff_t>(offset + n), out);
            offset += n;
            return true;
        };
        auto send = [&](const uint8_t* data, size_t n) {
            sent.insert(sent.end(), data, data + n);
            return true;
        };
        CertValidationStatus result;
        if (cases[i].throws) {
            EXPECT_THROW(Cam::readReply(receive, send, result), NetworkAccessException) << i;
        } else {
            EXPECT_NO_THROW(Cam::readReply(receive, send, result)) << i;
        }
        // The rows without a foreign tag must send nothing at all, not even when the reply is
        // refused for its length.
        EXPECT_EQ(sent, cases[i].answered ? cat({le32(3), le32(0)}) : Bytes()) << i;
        if (!cases[i].throws) {
            // Expired follows from status 2 in the accepted row, which shows that the status was
            // read from the right offset.
            EXPECT_EQ(result.expired, 1) << i;
        }
    }
}

// The three-part "1.2.3" is refused although the classic inet_aton would read it as 1.2.0.3. Names
// under .invalid are reserved and don't resolve.
TEST(CamProtocol, Addresses) {
    struct Case {
        const char* text;
        const char* expected;   // dotted, or null for INADDR_NONE
    } const cases[] = {
        {"", "127.0.0.1"}, {"127.0.0.1", "127.0.0.1"}, {"10.1.2.3", "10.1.2.3"},
        {"1.2.3", nullptr}, {"300.1.1.1", nullptr}, {"localhost", "127.0.0.1"}, {"no-such-host.invalid", nullptr},
    };
    for (const auto& c : cases) {
        const uint32_t a = Cam::resolveAddress(c.text);
        if (!c.expected) {
            EXPECT_EQ(a, INADDR_NONE) << c.text;
            continue;
        }
        // The address is already in network byte order, so it goes into in_addr without a swap.
        // inet_ntoa returns a static buffer, which is compared before the next call overwrites it.
        in_addr in{a};
        EXPECT_STREQ(inet_ntoa(in), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace cryptotest
