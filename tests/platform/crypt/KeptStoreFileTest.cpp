#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/base/KeptFiles.h"
#include "platform/base/Paths.h"
#include "platform/crypt/NameText.h"
#include "platform/crypt/StoreFile.h"
#include "tests/platform/crypt/CryptTestUtil.h"

namespace cryptest {
namespace {

// A store's file is kept parsed between openings; a change made by another process or through the layer
// is seen at the next opening all the same.
class KeptStoreFileTest : public CryptTest {
protected:
    void SetUp() override { keptStoreFiles().clear(); }
    void TearDown() override {
        keptStoreFiles().setSettleMillis(kDefaultSettleMillis);
        keptStoreFiles().clear();
        CryptTest::TearDown();
    }
    std::string folder() const { return root_.path() + "/crypt/stores/CurrentUser/MY"; }
    std::string path() const { return folder() + "/certs.bin"; }
    static std::vector<std::u16string> subjects() {
        std::vector<std::u16string> out;
        StorePtr my = systemStore(u"MY");
        PCCERT_CONTEXT c = nullptr;
        while (my && (c = CertEnumCertificatesInStore(my.get(), c)) != nullptr) {
            char16_t buf[128];
            CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, 128);
            out.push_back(buf);
        }
        return out;
    }
    // Waits, within a generous bound, until the file's times lie a settle window back, so that an opening
    // keeps what it read.
    bool waitUntilSettled(long millis) {
        for (int i = 0; i < 400; ++i) {
            struct stat st {};
            if (::stat(path().c_str(), &st) != 0) return false;
            if (settledFor(st, millis, wallClockNow())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(KeptStoreFileTest, AFileChangedBehindTheProcessIsSeenAtTheNextOpening) {
    const std::string first = encodeStoreFile({StoredCert{ts::der(pki().user.cert.get()), {}}});
    // The same size, and the same inode when written in place: only the bytes tell the two apart.
    std::string changed = first;
    const size_t name = changed.find("Test User");
    ASSERT_NE(name, std::string::npos);
    changed[name + 7] = 'a';
    ASSERT_TRUE(platform::makeDirectories(folder(), 0700));
    struct Row {
        const char* how;
        bool inPlace;
        long settleMillis;
    } rows[] = {
        // The held file keeps its inode number from the replacement, whatever the times say.
        {"replaced by rename", false, 0},
        // A writer in place leaves the inode: the times it changes tell.
        {"rewritten in place", true, 300},
    };
    for (const Row& row : rows) {
        keptStoreFiles().clear();
        keptStoreFiles().setSettleMillis(row.settleMillis);
        ASSERT_TRUE(platform::writeFileAtomic(path(), first, 0600));
        ASSERT_TRUE(waitUntilSettled(row.settleMillis));
        ASSERT_EQ(subjects(), std::vector<std::u16string>{u"Test User"}) << row.how;
        struct stat read {};
        ASSERT_EQ(::stat(path().c_str(), &read), 0);
        ASSERT_TRUE(keptStoreFiles().find(path(), read)) << row.how << ": the opening kept nothing";
        if (row.inPlace) {
            const int fd = ::open(path().c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
            ::close(fd);
        } else {
            ASSERT_TRUE(platform::writeFileAtomic(path(), changed, 0600));
        }
        EXPECT_EQ(subjects(), std::vector<std::u16string>{u"Test Usar"}) << row.how;
    }
}

TEST_F(KeptStoreFileTest, AChangeThroughTheLayerIsSeenAtOnce) {
    keptStoreFiles().setSettleMillis(0);
    {
        StorePtr my = systemStore(u"MY");
        ASSERT_TRUE(my);
        CertPtr c = context(pki().user.cert.get());
        ASSERT_TRUE(CertAddCertificateContextToStore(my.get(), c.get(), CERT_STORE_ADD_ALWAYS, nullptr));
    }
    ASSERT_EQ(subjects(), std::vector<std::u16string>{u"Test User"});
    {
        StorePtr my = systemStore(u"MY");
        CertPtr c = context(pki().signer.cert.get());
        ASSERT_TRUE(CertAddCertificateContextToStore(my.get(), c.get(), CERT_STORE_ADD_ALWAYS, nullptr));
    }
    EXPECT_EQ(subjects(), (std::vector<std::u16string>{u"Test User", u"Test Signer"}));
}

TEST_F(KeptStoreFileTest, StoreFoldersLieUnderTheRootTheOutermostScopeLookedUpAndThenUnderTheCurrentOne) {
    const std::string root = platform::platformRootPath();
    const std::string other = root + "/other";
    auto my = [] { return systemStoreFolder(u"my", false).value_or(""); };
    {
        const StoreRootScope outer;
        ::setenv("MERIDANE_PLATFORM_ROOT", other.c_str(), 1);
        const StoreRootScope inner;
        EXPECT_EQ(my(), root + "/crypt/stores/CurrentUser/MY");
    }
    EXPECT_EQ(my(), other + "/crypt/stores/CurrentUser/MY");
    ::setenv("MERIDANE_PLATFORM_ROOT", root.c_str(), 1);
}

}  // namespace
}  // namespace cryptest
