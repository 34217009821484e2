// File streams over real files in a private temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/lib/framework/util/FileStream.h"
#include "common/lib/framework/util/StreamExceptions.h"

namespace {

namespace fs = std::filesystem;
using Korvath::IOBase::OpenStreamException;
using Korvath::IOBase::PathFileStream;
using Korvath::Util::String;

// Gives each test a new folder and deletes it with its contents afterwards, so tests cannot see
// each other's files.
class KorvathFileStream : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable string,
        // and it is the real folder name only after the call succeeds.
        std::string pattern = (fs::temp_directory_path() / "korvath-fs-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // With an error code supplied, a failed removal is reported there instead of being thrown
        // out of the clean-up.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string file(const std::string& name, const std::string& contents) const {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    static String str(const std::string& utf8) { return String::from_utf8(utf8.data(), static_cast<int>(utf8.size())); }
    std::string dir_;
};

TEST_F(KorvathFileStream, ReadsInChunksUntilTheEnd) {
    const auto stream = PathFileStream::create(str(file("data.bin", std::string(20000, 'z'))));
    stream->open(false);
    std::vector<char> buffer(8192);
    std::vector<int> counts;
    for (int i = 0; i < 4; ++i) counts.push_back(stream->read(buffer.data(), 8192));
    // 8192 + 8192 + 3616 = 20000. The short third read is not an error, and the 0 after it marks
    // the end.
    EXPECT_EQ(counts, (std::vector<int>{8192, 8192, 3616, 0}));
    EXPECT_TRUE(stream->close());
}

TEST_F(KorvathFileStream, MissingFileThrowsWithThePathAndTheSystemText) {
    const std::string path = dir_ + "/missing.xml";
    const auto stream = PathFileStream::create(str(path));
    try {
        stream->open(false);
        FAIL() << "no exception";
    } catch (const OpenStreamException& e) {
        EXPECT_EQ(e.kind(), 1);
        EXPECT_EQ(std::u16string(e.summary().text.c_str()), u"Unable to open file " + std::u16string(str(path).c_str()));
        EXPECT_EQ(std::u16string(e.reason().text.c_str()), u"No such file or directory.");
        EXPECT_EQ(std::u16string(e.action().text.c_str()), u"Make sure the problem is solved, then try again.");
    }
    EXPECT_FALSE(stream->is_open());
    // With no file open, read must return 0 before it touches the buffer, which is null here.
    EXPECT_EQ(stream->read(nullptr, 10), 0);
}

TEST_F(KorvathFileStream, FailedOpenKeepsTheOpenFile) {
    const auto stream = PathFileStream::create(str(file("keep.txt", "abc")));
    stream->open(false);
    // "z" is not a valid mode. The failure must leave the current file in place and its position
    // at the start, so the read below still gets "a".
    EXPECT_THROW(stream->open(String(u"z")), OpenStreamException);
    EXPECT_TRUE(stream->is_open());
    char c = 0;
    EXPECT_EQ(stream->read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
}

TEST_F(KorvathFileStream, OpenForWritingEmptiesAndWrites) {
    const std::string path = file("out.txt", "previous contents");
    const auto stream = PathFileStream::create(str(path));
    stream->open(true);
    // Opening for writing has already discarded the old contents, before anything is written.
    EXPECT_EQ(stream->size(), 0);
    EXPECT_EQ(stream->write("new", 3), 3);
    EXPECT_TRUE(stream->close());
    EXPECT_EQ(fs::file_size(path), 3u);
}

TEST_F(KorvathFileStream, PositioningKeepsAndReportsThePosition) {
    const auto stream = PathFileStream::create(str(file("pos.bin", std::string(100, 'p'))));
    stream->open(false);
    // The second argument is the origin: 0 counts from the start, 1 from the current position and
    // 2 from the end.
    EXPECT_EQ(stream->seek(10, 0), 10);
    EXPECT_EQ(stream->size(), 100);
    // Asking for the size must not move the position, or the relative seek below would not go from
    // 10 to 15.
    EXPECT_EQ(stream->tell(), 10);
    EXPECT_EQ(stream->seek(5, 1), 15);
    EXPECT_EQ(stream->seek(0, 2), 100);
    EXPECT_EQ(stream->seek(-1, 0), -1);
    EXPECT_TRUE(stream->close());
    // Once closed, the position and size calls answer -1, while write answers 0 because it returns
    // a count of bytes.
    EXPECT_EQ(stream->seek(0, 0), -1);
    EXPECT_EQ(stream->size(), -1);
    EXPECT_EQ(stream->tell(), -1);
    EXPECT_EQ(stream->write("x", 1), 0);
}

TEST_F(KorvathFileStream, FailedCloseIsReported) {
    // This device refuses written data as if the disk were full, and not every system has it.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const auto stream = PathFileStream::create(String(u"/dev/full"));
    stream->open(true);
    EXPECT_EQ(stream->write("buffered", 8), 8);  // sits in the C library's buffer until the close
    // Closing flushes the buffer, and only then does the write fail. The stream still counts as
    // closed afterwards, so the result of close is the only sign of the lost data.
    EXPECT_FALSE(stream->close());
    EXPECT_FALSE(stream->is_open());
}

}  // namespace
