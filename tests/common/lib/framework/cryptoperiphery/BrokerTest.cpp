// The broker communicator over the shared-memory layer, with a fake broker process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "common/lib/framework/crypto/CryptoExceptions.h"
#include "common/lib/framework/cryptocapi/CAPIReaderBrokerCommunicatorImpl.h"
#include "common/lib/framework/profile/MemoryProfile.h"
#include "tests/common/lib/framework/crypto/CryptoTestSupport.h"
#include "tests/common/lib/framework/cryptoperiphery/OsslSide.h"

namespace peritest {
namespace {

using namespace Korvath::Crypto;
using Korvath::Profile::IProfileReader;
using Korvath::Profile::MemoryProfile;

class BrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefix_ = "brokertest" + std::to_string(::getpid()) + "-";
        ::setenv("FAKE_BROKER_PREFIX", prefix_.c_str(), 1);
        mode("good");
    }
    void TearDown() override {
        setBrokerCommunicatorForTesting(SmartPtr<IBrokerCommunicator>());
        ::unsetenv("FAKE_BROKER_MODE");
    }
    static void mode(const char* m) { ::setenv("FAKE_BROKER_MODE", m, 1); }
    SmartPtr<IProfileReader> profile(const char16_t* timeout = nullptr, const char* dir = MERIDANE_FAKE_BROKER_DIR) {
        auto p = MemoryProfile::create();
        p->put(u"Directories/InstallDir", String(dir), true);
        if (timeout) p->put(u"ReaderBrokerX/Timeout", timeout, true);
        return p;
    }
    SmartPtr<CAPIReaderBrokerCommunicatorImpl> started(SmartPtr<IProfileReader> p) {
        SmartPtr<CAPIReaderBrokerCommunicatorImpl> c(new CAPIReaderBrokerCommunicatorImpl(p, prefix_));
        c->Init();
        return c;
    }
    std::string prefix_;
};

TEST_F(BrokerTest, GoodRepliesWithTheDefaultTimeOut) {
    auto c = started(profile());   // no time-out setting: the default, not a failure
    setBrokerCommunicatorForTesting(SmartPtr<IBrokerCommunicator>(c));
    auto broker = getBrokerCommunicator();
    ASSERT_TRUE(broker);
    uint32_t handle = 0;
    EXPECT_TRUE(broker->CryptInitProv(u"container", u"provider", 24, 0xF0000000u, true, false, &handle));
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(c->timeout(), 3000u);
    EXPECT_TRUE(broker->IsAlgSupported(handle, 0x8004));
    EXPECT_FALSE(broker->IsAlgSupported(handle, 0x8003));
    EXPECT_TRUE(broker->CryptInitHash(handle, 0x8004));
    EXPECT_TRUE(broker->CryptHashData(reinterpret_cast<const uint8_t*>("hello "), 6, 0));
    EXPECT_TRUE(broker->CryptHashData(reinterpret_cast<const uint8_t*>("broker"), 6, 0));
    uint8_t out[64] = {};
    uint32_t length = sizeof out;
    EXPECT_TRUE(broker->CryptGetHashParam(2, out, &length, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "hello broker");
    // A reply longer than the caller's buffer is cut to it.
    length = 5;
    EXPECT_TRUE(broker->CryptGetHashParam(2, out, &length, 0));
    EXPECT_EQ(length, 5u);
    // A broker-side failure is a false answer with the broker's error.
    EXPECT_FALSE(broker->CryptInitProv(u"fail", u"", 1, 0, false, false, &handle));
    EXPECT_EQ(broker->GetLastBrokerError(), 0x80090016u);
    const CertValidationStatus s = broker->ValidateCert(1, buf(Bytes{1, 2, 3}), Korvath::Util::DateTime::now());
    EXPECT_EQ(s.revoked, 1);
    EXPECT_EQ(s.revocationMode, 1);
    EXPECT_EQ(cryptotest::ansiOf(s.revocationSource), "ocsp");
    EXPECT_TRUE(s.onlineChecked);
}

TEST_F(BrokerTest, MalformedRepliesAreRefused) {
    for (const char* m : {"oversized", "wrongcode"}) {
        SCOPED_TRACE(m);
        mode(m);
        auto c = started(profile());
        uint8_t out[16];
        uint32_t length = sizeof out;
        try {
            c->CryptGetHashParam(2, out, &length, 0);
            ADD_FAILURE() << "accepted";
        } catch (const CAPIInternalFunctionFailedException& e) {
            EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), "Malformed reply from the Broker process.");
        }
        c->Uninit();
    }
}

TEST_F(BrokerTest, LostBrokersAreRestarted) {
    for (const char* m : {"silent", "exit"}) {
        SCOPED_TRACE(m);
        mode(m);
        auto c = started(profile(u"50"));
        const pid_t first = c->brokerProcess();
        try {
            c->CryptReleaseProv(77);
            ADD_FAILURE() << "answered";
        } catch (const CAPIInternalFunctionFailedException& e) {
            EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), "Failed to receive data from the Broker process.");
        }
        EXPECT_NE(c->brokerProcess(), first);   // a new broker for the next request
        // The old one is ended and reaped, not left running or as a zombie.
        EXPECT_EQ(::kill(first, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_EQ(c->timeout(), 3000u);         // until the next request reads the setting again
        c->Uninit();
    }
    // A broker that answers in time after all (default time-out: a busy machine does not matter).
    mode("good");
    auto c = started(profile());
    EXPECT_TRUE(c->CryptReleaseProv(77));
    c->Uninit();
    {
    }
}

TEST_F(BrokerTest, AViewThatStillHoldsTheRequestIsNoReply) {
    // "noreply" signals without writing: the view holds the request, whose code and first fields
    // once read as a valid signature. "unmarked" answers without the reply bit.
    for (const char* m : {"noreply", "unmarked"}) {
        SCOPED_TRACE(m);
        mode(m);
        auto c = started(profile());
        try {
            const bool valid = c->CryptVerifySignature(buf(std::string(256, 's')), 0);
            ADD_FAILURE() << "answered " << valid;
        } catch (const CAPIInternalFunctionFailedException& e) {
            EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), "Malformed reply from the Broker process.");
        }
        c->Uninit();
    }
}

int viewsOf(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) n += line.find(name) != std::string::npos;
    return n;
}

TEST_F(BrokerTest, TheViewKeepsNoSecretAndNoMappingAfterAnExchange) {
    auto c = started(profile());
    const std::string secret = "pass phrase: correct horse battery staple";
    ASSERT_TRUE(c->CryptInitHash(77, 0x8004));
    ASSERT_TRUE(c->CryptHashData(reinterpret_cast<const uint8_t*>(secret.data()), static_cast<uint32_t>(secret.size()), 0));
    uint8_t out[64] = {};
    uint32_t length = sizeof out;
    ASSERT_TRUE(c->CryptGetHashParam(2, out, &length, 0));   // the reply carries it back
    ASSERT_EQ(std::string(reinterpret_cast<char*>(out), length), secret);
    // A request that fails while it is written (no ANSI form) leaves no view behind either.
    uint32_t handle = 0;
    EXPECT_ANY_THROW(c->CryptInitProv(u"\u4e00", u"", 1, 0, false, false, &handle));
    const std::string name = prefix_ + "QuilletFileMapping";
    EXPECT_EQ(viewsOf(name), 0);
    platform::DWORD error = 0;
    auto mapping = platform::shm::FileMapping::create(name, CAPIReaderBrokerCommunicatorImpl::kViewSize, &error);
    ASSERT_TRUE(mapping);
    auto view = mapping->view(&error);
    ASSERT_TRUE(view);
    const std::string seen(reinterpret_cast<const char*>(view->data()), 1 << 16);
    EXPECT_EQ(seen.find("battery"), std::string::npos);
    view.reset();
    c->Uninit();
}

TEST_F(BrokerTest, TheBrokerStartsOnlyByAbsolutePath) {
    for (const char* dir : {"", "relative/dir", "./"}) {
        SCOPED_TRACE(dir);
        SmartPtr<CAPIReaderBrokerCommunicatorImpl> c(new CAPIReaderBrokerCommunicatorImpl(profile(nullptr, dir), prefix_));
        try {
            c->Init();
            ADD_FAILURE() << "started";
        } catch (const CAPIInternalFunctionFailedException& e) {
            EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), "CreateProcess");
        }
    }
}

TEST_F(BrokerTest, InitMakesItsObjectsAfresh) {
    // What a crashed run, or someone else, left under the names is replaced, never used: a request
    // still in the mapping, a mapping open to everyone (another user's, when the test may make one),
    // an event whose set-up never finished.
    const std::string mapName = prefix_ + "QuilletFileMapping";
    const std::string mapFile = "/dev/shm" + platform::shm::objectName(mapName);
    const std::string eventFile = "/dev/shm" + platform::shm::objectName(prefix_ + "QuilletReaderEvent");
    const std::string left = "pass phrase: left by a crashed run";
    auto leaveRequest = [&] {
        platform::DWORD error = 0;
        auto m = platform::shm::FileMapping::create(mapName, CAPIReaderBrokerCommunicatorImpl::kViewSize, &error);
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->write(4000, left.data(), left.size(), &error));   // past any request made here
    };
    struct Case {
        const char* name;
        std::function<void()> leave;
    } const cases[] = {
        {"a request left in the mapping", leaveRequest},
        {"a mapping open to others",
         [&] {
             leaveRequest();
             ASSERT_EQ(::chmod(mapFile.c_str(), 0666), 0);
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(mapFile.c_str(), 65534, 65534), 0);
             }
         }},
        {"a half-made event",
         [&] {
             const int fd = ::open(eventFile.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
             ASSERT_GE(fd, 0);
             const uint32_t beingSetUp = 1;
             EXPECT_EQ(::write(fd, &beingSetUp, sizeof beingSetUp), 4);
             EXPECT_EQ(::ftruncate(fd, 64), 0);
             ::close(fd);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.leave();
        auto c = started(profile());
        EXPECT_NO_THROW(EXPECT_TRUE(c->CryptReleaseProv(77)));
        struct stat st {};
        ASSERT_EQ(::stat(mapFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
        platform::DWORD error = 0;
        auto m = platform::shm::FileMapping::create(mapName, CAPIReaderBrokerCommunicatorImpl::kViewSize, &error);
        ASSERT_TRUE(m);
        std::string seen(8192, '\0');
        ASSERT_TRUE(m->read(0, seen.data(), seen.size(), &error));
        EXPECT_EQ(seen.find("crashed"), std::string::npos);
        c->Uninit();
    }
}

TEST_F(BrokerTest, AMappingCutDownDuringAnExchangeFailsTheRequestNotTheProcess) {
    // The broker cuts the object to nothing before it answers; touching the view's pages would
    // end this process with SIGBUS.
    mode("shrink");
    auto c = started(profile());
    try {
        c->CryptReleaseProv(77);
        ADD_FAILURE() << "answered";
    } catch (const CAPIInternalFunctionFailedException& e) {
        EXPECT_EQ(cryptotest::ansiOf(e.apiFunction()), "Malformed reply from the Broker process.");
    }
    // Nothing is served from what is left of it.
    try {
        c->CryptReleaseProv(77);
        ADD_FAILURE() << "answered";
    } catch (const CAPIInternalFunctionFailedException& e) {
        EXPECT_EQ(e.errorCode(), platform::ERROR_INVALID_HANDLE);
    }
    c->Uninit();
}

TEST_F(BrokerTest, NoCommunicatorIsInstalledByDefault) { EXPECT_FALSE(getBrokerCommunicator()); }

}  // namespace
}  // namespace peritest
