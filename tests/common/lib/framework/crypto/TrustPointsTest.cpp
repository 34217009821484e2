// The trust-point list file, its registry switch, and validation against trust points alone.
#include <fstream>

#include "common/lib/framework/cryptocapi/TrustPoints.h"
#include "platform/crypt/Store.h"
#include "tests/common/lib/framework/crypto/ValidationTestSupport.h"
#include "tests/platform/crypt/ChainTestUtil.h"

namespace cryptotest {
namespace {

using namespace Korvath::Crypto;
namespace pc = platform::crypt;

// Both registry values of the switch live under this key: "Enable" and "LocalTPL", the path of the
// list file.
constexpr const char* kKey = "Software\\Meridane\\Quillet\\TrustPoints";

// Little-endian, four bytes: 2 becomes 02 00 00 00 and -5 becomes FB FF FF FF. The cast to
// unsigned comes before the shift so that negative values split by bit pattern.
void putInt(std::string& out, int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
}
// The length goes first and no terminator follows: "name" is 04 00 00 00 and four letters, an
// empty field just four zero bytes. The hostile cases write the length by hand instead, to make it
// disagree with the bytes.
void putField(std::string& out, const std::string& bytes) {
    putInt(out, static_cast<int32_t>(bytes.size()));
    out += bytes;
}
// Four text fields, then the DER. The second text is empty, so every record built here also
// carries a zero-length field. The record count is not part of it; callers write that first.
std::string record(const pki::Bytes& der) {
    std::string r;
    for (const char* t : {"name", "", "policy", "note"}) putField(r, t);
    putField(r, std::string(der.begin(), der.end()));
    return r;
}

class TrustPointsTest : public ValidationTest {
protected:
    // Each call takes a new file name, so an earlier list stays intact. The temporary stream
    // closes at the end of its statement, so the bytes are on disk before the path is returned.
    std::string writeList(const std::string& bytes) {
        const std::string path = root_.path() + "/tpl" + std::to_string(++files_) + ".bin";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // By the CryptoAPI contract each step frees the context passed in, so the loop has to run to
    // the null at the end; leaving it early would leave one context to free.
    size_t certsIn(pc::HCERTSTORE store) {
        size_t n = 0;
        for (pc::PCCERT_CONTEXT c = pc::CertEnumCertificatesInStore(store, nullptr); c;
             c = pc::CertEnumCertificatesInStore(store, c))
            ++n;
        return n;
    }
    std::string rootRecord() { return record(pki::certDer(pki_->root.cert.get())); }
};

TEST_F(TrustPointsTest, FileRoundTrip) {
    std::string file;
    putInt(file, 2);
    file += rootRecord() + rootRecord();   // the same certificate twice loads as one
    JITC::CertStore store;
    JITC::TrustPointListFile list(writeList(file), true);
    list.readTrustPointRecords(store);
    // Reading keeps duplicates as they stand in the file; they merge only when loadTrustPointStore
    // fills the certificate store, hence two records here and one certificate below.
    ASSERT_EQ(store.records.size(), 2u);
    EXPECT_EQ(store.records[0].text1, "name");
    EXPECT_EQ(store.records[0].text3, "policy");
    JITC::loadTrustPointStore(store);
    EXPECT_EQ(certsIn(store.store), 1u);
}

TEST_F(TrustPointsTest, HostileFiles) {
    std::string truncated;
    // The count promises two records and one follows, so the data ends where the second record's
    // first length should be.
    putInt(truncated, 2);
    truncated += rootRecord();
    std::string negative;
    putInt(negative, 1);
    putInt(negative, -1);
    std::string huge;
    putInt(huge, 1);
    // A length of 2147483647 with no bytes behind it.
    putInt(huge, 0x7FFFFFFF);
    std::string minInt;
    putInt(minInt, 1);
    putInt(minInt, INT32_MIN);   // 2^31 read as a signed length
    std::string negativeCount;
    putInt(negativeCount, -5);
    // The explicit size keeps the zero byte; the result is two bytes of a four-byte count.
    const std::string shortCount("\x01\x00", 2);
    std::string cutField;
    putInt(cutField, 1);
    // Ten bytes promised, three present.
    putInt(cutField, 10);
    cutField += "abc";
    for (const std::string& bytes : {truncated, negative, huge, minInt, negativeCount, shortCount, cutField}) {
        const std::string path = writeList(bytes);
        JITC::CertStore store;
        try {
            JITC::TrustPointListFile list(path, true);
            list.readTrustPointRecords(store);
            ADD_FAILURE() << "accepted " << bytes.size() << " bytes";
        } catch (const JITC::JITCdbException& e) {
            EXPECT_EQ(e.reasonId(), 77);
            // The message has to name the offending file, not just the kind of failure.
            EXPECT_NE(ansiOf(e.action().text).find(path), std::string::npos) << ansiOf(e.action().text);
        }
    }
    // An empty file is a list of no records.
    JITC::CertStore empty;
    JITC::TrustPointListFile list(writeList(""), true);
    list.readTrustPointRecords(empty);
    EXPECT_TRUE(empty.records.empty());
    // A missing file already fails in the constructor, with a reason of its own: 75, against 77
    // for malformed content.
    try {
        JITC::TrustPointListFile missing(root_.path() + "/none.bin", true);
        ADD_FAILURE();
    } catch (const JITC::JITCdbException& e) {
        EXPECT_EQ(e.reasonId(), 75);
    }
}

// The reader takes the last field as plain bytes, so it accepts this record; the failure comes
// only from loadTrustPointStore, and as a different exception type. Reading stays outside the try
// block so that an exception there fails the test.
TEST_F(TrustPointsTest, RecordThatIsNotACertificate) {
    std::string file;
    putInt(file, 1);
    file += record(pki::asBytes("not a certificate"));
    JITC::CertStore store;
    JITC::TrustPointListFile list(writeList(file), true);
    list.readTrustPointRecords(store);
    try {
        JITC::loadTrustPointStore(store);
        ADD_FAILURE();
    } catch (const JITC::JITCCryptoException& e) {
        EXPECT_EQ(e.summaryId(), 82);
    }
}

TEST_F(TrustPointsTest, RegistrySwitch) {
    // Only the exact text "1" switches the list on; a trailing blank or "true" counts as off.
    for (const char* off : {"1 ", "true", "0", ""}) {
        setMachineText(kKey, "Enable", off);
        EXPECT_FALSE(JITC::isTrustPointStoreEnabled()) << off;
        // Switched off, the missing LocalTPL value does not matter: the answer is null, not an
        // exception.
        EXPECT_FALSE(JITC::getTrustPointStore());
    }
    setMachineText(kKey, "Enable", "1");
    // Switched on without a path is an error. Neither this failure nor the earlier null is
    // remembered, since the call after LocalTPL is set loads the list.
    EXPECT_THROW(JITC::getTrustPointStore(), JITC::JITCRegistryException);
    std::string file;
    putInt(file, 1);
    file += rootRecord();
    setMachineText(kKey, "LocalTPL", writeList(file));
    auto store = JITC::getTrustPointStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->records.size(), 1u);
    // Loaded once: a later change of the registry does not reload it.
    setMachineText(kKey, "LocalTPL", writeList(""));
    EXPECT_EQ(JITC::getTrustPointStore().get(), store.get());
}

TEST_F(TrustPointsTest, TrustPointsReplaceTheRootStore) {
    // With the root gone from the user's store, the list is the only place its trust can come
    // from.
    removeFromUserStore(u"ROOT", pki_->root.cert);
    std::string file;
    putInt(file, 1);
    file += rootRecord();
    setMachineText(kKey, "Enable", "1");
    setMachineText(kKey, "LocalTPL", writeList(file));
    const CertValidationStatus trusted = validate(pki_->user.cert);
    EXPECT_EQ(describe(trusted), "sig=0 exp=0 nyv=0 untr=0 rev=0 self=0 fips=0 path=0 pol=0 code=10 mode=0");
    // An empty list trusts nothing, even a root in the user's store.
    JITC::resetTrustPointStoreForTesting();
    addToUserStore(u"ROOT", pki_->root.cert);
    setMachineText(kKey, "LocalTPL", writeList(""));
    EXPECT_EQ(validate(pki_->user.cert).getOverallStatus(0), 1);
}

}  // namespace
}  // namespace cryptotest
