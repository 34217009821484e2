/*
 * Tests the log from formatting a line to rotating and cleaning up files. One fixture catches
 * finished lines in memory, the other gives each test a temporary folder of real files, and the
 * size guard test joins the two by writing lines to such a folder. The log writer's hooks and the
 * level mask are shared by the whole process, so a test that sets them must put them back before
 * its own objects go away.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "server/core/AppLog.h"
#include "server/core/LogFile.h"
#include "server/core/LogLevels.h"
#include "server/core/LogWriter.h"

namespace fs = std::filesystem;
using namespace Server;

namespace {

// Diverts the writer's output into a vector, one element per call of the output function.
class CapturedLog : public ::testing::Test {
protected:
    std::vector<std::string> lines;
    void SetUp() override {
        logWriter().setOutput([this](std::string_view l) { lines.emplace_back(l); });
    }
    void TearDown() override {
        // The output function holds a pointer to this fixture, so it must be removed before the
        // fixture is destroyed. The mask would otherwise carry over into the next test.
        logWriter().setOutput({});
        setLogMask(kLogError);
    }
};

TEST_F(CapturedLog, TheMaskSelectsLevels) {
    setLogMask(kLogError);
    appLog(kLogNotice, "dropped\n");
    appLog(kLogDebug, "dropped\n");
    appLog(kLogError, "kept %d\n", 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] E: kept 1\n"), std::string::npos) << lines[0];
    lines.clear();
    // 31 has the five lowest bits set, and all five levels are expected to pass.
    setLogMask(31);
    for (int level : {kLogError, kLogWarning, kLogNotice, kLogInfo, kLogDebug}) appLog(level, "x\n");
    EXPECT_EQ(lines.size(), 5u);
}

TEST_F(CapturedLog, LinesHaveThePrefixAndKeepLongAndPercentTextWhole) {
    setLogMask(kLogNotice);
    std::string longText(1000, 'a');
    // The percent sign arrives through an argument, so it must come out unchanged; formatting the
    // finished text a second time would spoil it.
    appLog(kLogNotice, "%s|%s\n", longText.c_str(), "100% sure");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(longText + "|100% sure\n"), std::string::npos);
    EXPECT_EQ(lines[0][0], '[');
    // The bracket, date, space, time, colon and four digits take 1 + 10 + 1 + 8 + 1 + 4 = 25
    // characters, which puts the closing bracket at index 25.
    EXPECT_EQ(lines[0].find("] N: "), 25u) << lines[0];   // "[yyyy/mm/dd hh:mm:ss:tttt]"
}

TEST_F(CapturedLog, ATextWithoutItsLineEndStillEndsItsLine) {
    setLogMask(kLogError);
    appLog(kLogError, "no line end");
    logText(kLogError, "nor here");
    appLog(kLogError, "ended\n");
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.back(), '\n') << line;
        // The first line end is also the last character, so text that already had one must not get
        // a second.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    }
}

// The certificate services' traces come at notice; they are written only with debug lines.
TEST_F(CapturedLog, CertificateServiceTracesAreDebugDetail) {
    setLogMask(kLogError | kLogNotice);
    appLog(kLogNotice, "| NB CRYPTO | %s -->\n", "nbcValidateCertEx");
    // Here the marker is in the argument and not in the format, so the trace can only be
    // recognised from the formatted text.
    appLog(kLogNotice, "%s", "| NM LIB | HTTPCommand::requestOcsp -->\n");
    appLog(kLogError, "| NB CRYPTO | a failure\n");
    appLog(kLogNotice, "Signing Ceremony is Complete!\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] E: | NB CRYPTO | a failure"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] N: Signing Ceremony"), std::string::npos) << lines[1];
    lines.clear();
    // Notice is off in this mask, yet the trace must appear and carry the letter D: it is treated
    // as a debug line, not merely filtered.
    setLogMask(kLogDebug);
    appLog(kLogNotice, "| NB CRYPTO | %s -->\n", "nbcValidateCertEx");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("] D: | NB CRYPTO | nbcValidateCertEx -->"), std::string::npos) << lines[0];
}

class LogFolder : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/qiv-logtest-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Creates the file or replaces its content, leaving exactly size bytes.
    void touch(const std::string& name, size_t size = 1) {
        std::ofstream(dir / name) << std::string(size, 'x');
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order; sorting lets tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string readText(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // The number becomes the two-digit day, so copyName(7) holds 2024-01-07 and a higher number
    // means a newer copy.
    static std::string copyName(int i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "meridane-qiv2024-01-%02d_10_00_00.log", i);
        return buf;
    }
};

TEST_F(LogFolder, RotatedNameCarriesTheLocalTime) {
    // The third field is the day of the week, so the day is 11. The 999 milliseconds do not show
    // in the name.
    platform::SYSTEMTIME t{2024, 8, 0, 11, 20, 37, 25, 999};
    EXPECT_EQ(makeRotatedLogName("/tmp/x/meridane-qiv.log", t), "/tmp/x/meridane-qiv2024-08-11_20_37_25.log");
    // The dot in the folder name must not be taken for the start of an extension; without one, the
    // time goes at the end.
    EXPECT_EQ(makeRotatedLogName("/tmp/x.d/log", t), "/tmp/x.d/log2024-08-11_20_37_25");
    EXPECT_EQ(logFilePathIn("/a/"), "/a/meridane-qiv.log");
    EXPECT_EQ(logFilePathIn("/a"), "/a/meridane-qiv.log");
}

TEST_F(LogFolder, RotatesOnlyPastTheLimit) {
    // The limit is in units of 1000 bytes: exactly 1,000,000 bytes is still within 1000, and one
    // byte more rotates.
    touch(kLogFileName, 1000000);
    rotateLogFile(dir.string(), 20, 1000);
    EXPECT_EQ(names().size(), 1u);
    touch(kLogFileName, 1000001);
    rotateLogFile(dir.string(), 20, 1000);
    auto n = names();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(fs::file_size(dir / kLogFileName), 0u);
    // The copy is named after the current time, so it is found by elimination and only the shape
    // of its name is checked.
    std::string copy = n[0] == kLogFileName ? n[1] : n[0];
    EXPECT_TRUE(std::regex_match(copy, std::regex(R"(meridane-qiv\d{4}-\d{2}-\d{2}_\d{2}_\d{2}_\d{2}\.log)"))) << copy;
    EXPECT_EQ(fs::file_size(dir / copy), 1000001u);
}

TEST_F(LogFolder, CleanUpKeepsTheNewestCopiesAndTouchesNothingElse) {
    for (int i = 1; i <= 25; ++i) touch(copyName(i));
    // Near misses: text after the name, text before it, and an X where the dot belongs, which a
    // pattern with an unescaped dot would accept. None may be deleted or counted as a copy.
    const char* others[] = {"meridane-qiv2024-01-01_10_00_00.log.bak", "xmeridane-qiv2024-01-01_10_00_00.log",
                            "meridane-qiv2024-01-01_10_00_00Xlog", "meridane-qiv.log", "notes.txt"};
    for (auto* o : others) touch(o);
    removeOldLogFiles(dir.string(), kLogFileName, 20);
    auto n = names();
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(std::count(n.begin(), n.end(), copyName(i)), 0) << i;
    for (int i = 6; i <= 25; ++i) EXPECT_EQ(std::count(n.begin(), n.end(), copyName(i)), 1) << i;
    for (auto* o : others) EXPECT_EQ(std::count(n.begin(), n.end(), o), 1) << o;
}

TEST_F(LogFolder, ASizeLimitOfZeroStillKeepsOnlyMaxfilesCopies) {
    for (int i = 1; i <= 3; ++i) touch(copyName(i));
    touch(kLogFileName, 10);
    // Ten bytes are past a limit of zero, so the log is rotated. The new copy carries today's date
    // and is the newest, so with two allowed only it and copy 3 remain.
    rotateLogFile(dir.string(), 2, 0);
    auto n = names();
    EXPECT_EQ(n.size(), 3u);   // the log and the two newest copies
    EXPECT_EQ(std::count(n.begin(), n.end(), copyName(1)), 0);
    EXPECT_EQ(std::count(n.begin(), n.end(), copyName(2)), 0);
}

}  // namespace

namespace {

// Lines written between two connections: the size is checked as they are written.
TEST_F(LogFolder, TheSizeIsCheckedAsLinesAreWritten) {
    const std::string path = logFilePathIn(dir.string());
    int maxFiles = 3, maxFileSize = 1;   // 1000 bytes
    LogSizeGuard guard(dir.string(), maxFiles, maxFileSize);
    logWriter().setOutput([&](std::string_view line) {
        // The stream closes at the end of the statement, so the file has its full size when the
        // guard looks, and the next line opens whatever file then has the log's name.
        std::ofstream(path, std::ios::app) << line;
    });
    logWriter().setAfterWrite([&] { guard.afterWrite(); });
    setLogMask(kLogError | kLogNotice);
    const std::string text(200, 'x');
    // Each line is 30 bytes of prefix, 200 of text and a line end, 231 in all, so the fifth line
    // takes a fresh log past 1000 bytes.
    for (int i = 0; i < 2000; ++i) appLog(kLogError, "%s\n", text.c_str());
    // Both hooks refer to locals of this test, and this fixture does not reset them, so they are
    // cleared before the test returns.
    logWriter().setAfterWrite({});
    logWriter().setOutput({});
    setLogMask(kLogError);
    // The check follows the write, so the log may exceed the limit by about one line; 300 bytes
    // leaves room for that.
    EXPECT_LE(fs::file_size(path), 1000u + 300u);
    size_t copies = 0;
    for (auto& e : fs::directory_iterator(dir)) copies += e.path().filename() != kLogFileName;
    EXPECT_GE(copies, 1u);
    EXPECT_LE(copies, 3u);
}

// Rotations within one second each get a copy of their own, which the clean-up counts and sorts in the order
// they were made; when every name of the second is taken, the log waits for the next second.
TEST_F(LogFolder, RotationsWithinOneSecondGetNamesOfTheirOwn) {
    const std::string path = logFilePathIn(dir.string());
    // A fixed time puts all the rotations below into the same second, however long the test runs.
    const platform::SYSTEMTIME t{2024, 8, 0, 11, 20, 37, 25, 0};
    const std::string first = "meridane-qiv2024-08-11_20_37_25.log";
    auto nth = [](int n) {
        char name[64];
        std::snprintf(name, sizeof name, "meridane-qiv2024-08-11_20_37_25_%03d.log", n);
        return std::string(name);
    };
    for (const char* text : {"first\n", "second\n", "third\n"}) {
        std::ofstream(path, std::ios::app) << text;
        // With a limit of zero any log that is not empty rotates, so each pass makes one copy.
        rotateLogFileAt(dir.string(), 20, 0, t);
        EXPECT_EQ(fs::file_size(path), 0u);
    }
    EXPECT_EQ(readText(dir / first), "first\n");
    EXPECT_EQ(readText(dir / nth(1)), "second\n");
    EXPECT_EQ(readText(dir / nth(2)), "third\n");
    // The next second's copy comes after them; the clean-up keeps the newest two.
    touch("meridane-qiv2024-08-11_20_37_26.log");
    removeOldLogFiles(dir.string(), kLogFileName, 2);
    // Four copies exist and the oldest two go: the unnumbered one and number 1. In byte order a
    // dot comes before an underscore, so the unnumbered name sorts ahead of the numbered ones.
    EXPECT_EQ(names(), (std::vector<std::string>{"meridane-qiv.log", nth(2), "meridane-qiv2024-08-11_20_37_26.log"}));

    // Just below, at and far past the number of names a second has.
    for (int n = 1; n < kMaxRotationsPerSecond; ++n) touch(nth(n));
    touch(first);
    // The loop stopped one short, so only the highest number is still free.
    EXPECT_EQ(freeRotatedLogName(path, t), (dir / nth(kMaxRotationsPerSecond)).string());
    std::ofstream(path) << "last\n";
    // The high copy limit keeps the clean-up from deleting copies and so freeing names that must
    // stay taken.
    rotateLogFileAt(dir.string(), 2000, 0, t);
    EXPECT_EQ(readText(dir / nth(kMaxRotationsPerSecond)), "last\n");
    EXPECT_EQ(freeRotatedLogName(path, t), std::nullopt);
    for (int i = 0; i < 3; ++i) {
        std::ofstream(path) << "waits\n";
        rotateLogFileAt(dir.string(), 2000, 0, t);
        // With no name free, the rotation must leave the log as it is, neither emptying it nor
        // overwriting a copy.
        EXPECT_EQ(readText(path), "waits\n");
    }
}

}  // namespace
