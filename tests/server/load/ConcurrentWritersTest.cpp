// Processes writing the revocation disk cache at the same moment: afterwards every entry holds the whole
// write of its process; an entry that several wrote holds the last whole write, and a reader meanwhile never
// sees a cut one. (Processes writing one hive at once: tests/platform/registry/RegistryProcessTest.cpp.)
#include <gtest/gtest.h>

#include <filesystem>

#include "project/xol/control/nativebridgecrypto/RevocationCache.h"
#include "tests/server/load/ChildWriters.h"
#include "tests/server/load/StoreWriters.h"

namespace loadtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWriters = 3;
constexpr int kSteps = 60;

class CacheFolder : public ::testing::Test {
protected:
    std::string folder;
    void SetUp() override {
        char pattern[] = "/tmp/qiv-cache-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string ownFile(int writer, int step) const {
        return folder + "/w" + std::to_string(writer) + "-" + std::to_string(step) + ".crl";
    }
    std::string sharedFile() const { return folder + "/shared.crl"; }
};

// Shared entries large enough that one write is many system calls.
size_t sharedSize(int step) { return 64 * 1024 + static_cast<size_t>(step % 5) * 40 * 1024; }

TEST_F(CacheFolder, CacheFilesWrittenByProcessesAtOnceAreWholeAndNoneIsLost) {
    ChildGroup children;
    for (int w = 0; w < kWriters; ++w)
        children.spawn([this](int writer) {
            for (int step = 0; step < kSteps; ++step) {
                const std::string own = cacheContent(writer, step, 1000 + static_cast<size_t>(step));
                if (!Nbc::writeCacheFile(ownFile(writer, step), Nbc::Bytes(own.begin(), own.end()), step)) return 1;
                const std::string shared = cacheContent(writer, step, sharedSize(step));
                if (!Nbc::writeCacheFile(sharedFile(), Nbc::Bytes(shared.begin(), shared.end()), step)) return 2;
            }
            return 0;
        });
    // A reader of the shared entry meanwhile sees only whole contents.
    children.spawn([this](int) {
        for (int i = 0; i < 4 * kSteps; ++i) {
            Nbc::Bytes data;
            if (!Nbc::readCacheFile(sharedFile(), data)) continue;   // not written yet
            int writer = 0, step = 0;
            if (!wholeCacheContent(std::string(data.begin(), data.end()), writer, step)) return 3;
        }
        return 0;
    });
    children.release();
    ASSERT_EQ(children.waitAll(240s), "");

    for (int w = 0; w < kWriters; ++w)
        for (int step = 0; step < kSteps; ++step) {
            Nbc::Bytes data;
            ASSERT_TRUE(Nbc::readCacheFile(ownFile(w, step), data));
            EXPECT_EQ(std::string(data.begin(), data.end()), cacheContent(w, step, 1000 + static_cast<size_t>(step)));
        }
    Nbc::Bytes data;
    ASSERT_TRUE(Nbc::readCacheFile(sharedFile(), data));
    int writer = -1, step = -1;
    EXPECT_TRUE(wholeCacheContent(std::string(data.begin(), data.end()), writer, step));
    EXPECT_EQ(step, kSteps - 1);
}

}  // namespace
}  // namespace loadtest
