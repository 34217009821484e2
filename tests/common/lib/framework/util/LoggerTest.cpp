// Logger factory, loggers and the framework trace.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/lib/framework/util/Logger.h"
#include "common/lib/framework/util/Trace.h"

namespace {

using namespace Korvath::Util;

struct Line {
    std::u16string logger;
    int level;
    std::u16string text;
};

class RecordingLogger : public ILogger {
public:
    RecordingLogger(std::vector<Line>& lines, const String& name) : lines_(lines), name_(name) {}
    void log(int level, const String& text) override { lines_.push_back({name_.c_str(), level, text.c_str()}); }

private:
    // Refers to the fixture's vector, which must outlive each logger and the factory that made it.
    std::vector<Line>& lines_;
    String name_;
};

class RecordingFactory : public ILoggerFactory {
public:
    explicit RecordingFactory(std::vector<Line>& lines) : lines_(lines) {}
    Logger getLogger(const String& name) override { return Logger(SmartPtr<ILogger>(new RecordingLogger(lines_, name))); }

private:
    std::vector<Line>& lines_;
};

class KorvathLogging : public ::testing::Test {
protected:
    void SetUp() override { resetLoggingForTesting(); }
    void TearDown() override {
        // The reset drops the recording factory, which refers to this fixture's lines, before
        // those are destroyed. Logging is then set up again for the tests that follow.
        resetLoggingForTesting();
        initLogging();
    }
    std::vector<Line> lines;
};

TEST_F(KorvathLogging, WithoutFactoryEveryLoggerIsNull) {
    EXPECT_TRUE(getLogger(String(u"root/fw/crypto/fipssettings")).is_null());
    // Calls on a null logger are dropped, so callers need not test for one first.
    EXPECT_NO_FATAL_FAILURE(getLogger(String(u"trace")).error("dropped %d", 1));
}

TEST_F(KorvathLogging, InitLoggingInstallsTheNullFactoryOnce) {
    initLogging();
    const SmartPtr<ILoggerFactory> first = loggerFactory();
    initLogging();
    // Both calls are counted, but the second keeps the factory the first one installed. The count
    // starts from the reset in SetUp.
    EXPECT_EQ(initLoggingCalls(), 2);
    EXPECT_TRUE(loggerFactory().same_object(first));
    EXPECT_TRUE(getLogger(String(u"trace")).is_null());
}

TEST_F(KorvathLogging, LoggersFormatUtf8FormatsAtTheirLevels) {
    // loggerFactory gives access to the shared pointer itself, so assigning to it changes the
    // factory getLogger uses from here on.
    loggerFactory() = SmartPtr<ILoggerFactory>(new RecordingFactory(lines));
    const Logger logger = getLogger(String(u"root/fw/profile/legacy"));
    // The two bytes C3 A9 are one UTF-8 character and must arrive as the single unit E9.
    logger.debug("caf\xC3\xA9 %d", 1);
    // In a logger's narrow format, %s takes a UTF-16 string; in trace below it takes a narrow one.
    logger.info("%s", u"wide");
    logger.error("e");
    logger.debug(u"w%d", 2);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].logger, u"root/fw/profile/legacy");
    EXPECT_EQ(lines[0].level, 10);
    EXPECT_EQ(lines[0].text, u"caf\xE9 1");
    EXPECT_EQ(lines[1].level, 20);
    EXPECT_EQ(lines[1].text, u"wide");
    EXPECT_EQ(lines[2].level, 40);
    EXPECT_EQ(lines[3].text, u"w2");
}

TEST_F(KorvathLogging, TraceGoesToTheTraceLoggerWithoutItsLineFeed) {
    loggerFactory() = SmartPtr<ILoggerFactory>(new RecordingFactory(lines));
    trace("Silent exception thrown: %s\n", "x");
    // The text is cut to 511 characters, so the other 89 of these 600 are lost. The temporary
    // string lives until the call returns, which keeps its pointer valid.
    trace("%s", std::string(600, 'a').c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].logger, u"trace");
    EXPECT_EQ(lines[0].level, 10);
    // The final line feed of the format is removed, since each trace call becomes one log entry.
    EXPECT_EQ(lines[0].text, u"Silent exception thrown: x");
    EXPECT_EQ(lines[1].text.size(), 511u);
}

}  // namespace
