// The catalog client: where it looks for the language library, what it reports on the debug channel,
// and the framework start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LanguageLibrary.h"
#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/util/FrameworkStartup.h"
#include "common/lib/framework/util/Logger.h"
#include "common/lib/framework/util/Res.h"
#include "platform/base/DebugOutput.h"
#include "platform/base/Environment.h"
#include "platform/base/Module.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvath::Util;

std::u16string text(const String& s) { return s.c_str(); }
// Paths arrive as bytes while debug lines are UTF-16, so paths are decoded as UTF-8 before the two
// are compared.
std::u16string wide(const std::string& s) {
    const String t = String::from_utf8(s.data(), static_cast<int>(s.size()));
    return t.c_str();
}

// Collects the debug channel's lines for the life of the object.
class DebugCapture {
public:
    DebugCapture() {
        // The sink keeps a pointer to this object, so the object must stay where it was built.
        // Each view is copied into a string, because the text behind it need not outlive the call.
        previous_ = platform::setDebugSink([this](std::u16string_view line) { lines.emplace_back(line); });
    }
    // Puts back the sink that was there before, so nested captures must end in reverse order. The
    // body runs before the members are destroyed, so the sink is gone before the vector is.
    ~DebugCapture() { platform::setDebugSink(previous_); }
    std::vector<std::u16string> lines;

private:
    platform::DebugSink previous_;
};

// Owns a uniquely named folder and deletes it with its contents when the test leaves the scope,
// also after a failed assertion.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, which is why it gets the string's
        // writable buffer. If it fails, the path is left empty.
        std::string pattern = (fs::temp_directory_path() / "korvath-res-XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder() {
        // The overload with an error code reports failure without throwing, which matters because
        // an exception leaving a destructor ends the program.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Places a copy of the language library at a path relative to the folder.
    void placeLibrary(const std::string& relative) const {
        // copy_file does not create folders, so the parents come first. It also refuses an
        // existing target, so a test can place a library at a given path once.
        fs::create_directories(fs::path(path + "/" + relative).parent_path());
        fs::copy_file(korvath_test::outDir() + "/libVOLMERES_LANG.so", path + "/" + relative);
    }
    std::string path;
};

// The tests change process-wide state, namely the start-up hook and the library in use, so the
// fixture restores both after each of them.
class KorvathRes : public ::testing::Test {
protected:
    void TearDown() override {
        // The hook is cleared first because useLanguageLibrary runs the start-up, which would call
        // it again.
        setCryptoStartupHook(nullptr);
        korvath_test::useLanguageLibrary();
    }
};

TEST_F(KorvathRes, CandidateNamesInOrder) {
    struct Case {
        int language;
        std::vector<std::u16string> names;
    };
    // The language's own folder under Languages comes first, then the folder beside it, then the
    // file with the language in its name. Code 7 is not supported and gets the English names.
    const Case cases[] = {
        {9, {u"Languages/en/libVOLMERES_LANG.so", u"en/libVOLMERES_LANG.so", u"libVOLMERES_LANG_en.so"}},
        {12, {u"Languages/fr/libVOLMERES_LANG.so", u"fr/libVOLMERES_LANG.so", u"libVOLMERES_LANG_fr.so"}},
        {17, {u"Languages/ja/libVOLMERES_LANG.so", u"ja/libVOLMERES_LANG.so", u"libVOLMERES_LANG_ja.so"}},
        {7, {u"Languages/en/libVOLMERES_LANG.so", u"en/libVOLMERES_LANG.so", u"libVOLMERES_LANG_en.so"}},
    };
    for (const Case& c : cases) {
        std::vector<std::u16string> names;
        for (const String& s : Res::candidateFileNames(c.language, String("VOLMERES_LANG"))) names.push_back(text(s));
        EXPECT_EQ(names, c.names) << c.language;
    }
}

TEST_F(KorvathRes, FirstCandidateThatLoadsWins) {
    TempFolder folder;
    // The first candidate is absent and the second and third are present, so the search has to
    // pass over a gap and then stop at the second.
    folder.placeLibrary("en/libVOLMERES_LANG.so");
    folder.placeLibrary("libVOLMERES_LANG_en.so");
    DebugCapture debug;
    uint16_t used = 0;
    EXPECT_TRUE(Res::loadLibraryFrom(9, String("VOLMERES_LANG"), String(folder.path.c_str()), &used));
    EXPECT_EQ(used, 9);
    // The missing first candidate leaves no line of its own, since a later candidate for the same
    // language loaded.
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0], u"***** RESOURCE LOADED: '" + wide(folder.path) + u"/en/libVOLMERES_LANG.so'\n");
}

TEST_F(KorvathRes, MissingLanguageFallsBackToEnglish) {
    TempFolder folder;
    folder.placeLibrary("Languages/en/libVOLMERES_LANG.so");
    DebugCapture debug;
    uint16_t used = 0;
    // This folder is passed with a trailing slash, yet the expected paths hold a single separator.
    // The language actually loaded comes back through the last argument: 12 was asked for and 9 is
    // returned.
    EXPECT_TRUE(Res::loadLibraryFrom(12, String("VOLMERES_LANG"), String((folder.path + "/").c_str()), &used));
    EXPECT_EQ(used, 9);
    const std::u16string dir = wide(folder.path);
    ASSERT_EQ(debug.lines.size(), 2u);
    // The three French failures arrive as one debug line with breaks inside it and none at the
    // end. The English load follows as a second line.
    EXPECT_EQ(debug.lines[0],
              u"Could not load 'French' language resource at: '" + dir + u"/Languages/fr/libVOLMERES_LANG.so'\n"
              u"Could not load 'French' language resource at: '" + dir + u"/fr/libVOLMERES_LANG.so'\n"
              u"Could not load 'French' language resource at: '" + dir + u"/libVOLMERES_LANG_fr.so'");
    EXPECT_EQ(debug.lines[1], u"***** RESOURCE LOADED: '" + dir + u"/Languages/en/libVOLMERES_LANG.so'\n");
}

TEST_F(KorvathRes, NoLibraryReportsTheLastPathOnce) {
    TempFolder folder;
    DebugCapture debug;
    uint16_t used = 0;
    EXPECT_FALSE(Res::loadLibraryFrom(9, String("VOLMERES_LANG"), String(folder.path.c_str()), &used));
    // English is already the fallback, so there is no second round, and the language is reported
    // even though the load failed.
    EXPECT_EQ(used, 9);
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0], u"Failed to load resource: '" + wide(folder.path) + u"/libVOLMERES_LANG_en.so'\n");
}

TEST_F(KorvathRes, NeverLoadsFromTheCurrentFolder) {
    TempFolder folder;
    folder.placeLibrary("Languages/en/libVOLMERES_LANG.so");
    // Both copies sit where a lookup relative to the current folder would find them: one for the
    // empty folder name, one for the name relative.
    folder.placeLibrary("relative/Languages/en/libVOLMERES_LANG.so");
    const fs::path before = fs::current_path();
    fs::current_path(folder.path);
    DebugCapture debug;
    // An empty folder means the executable's own folder, which holds no library.
    const bool fromEmpty = static_cast<bool>(Res::loadLibraryFrom(9, String("VOLMERES_LANG"), String(), nullptr));
    const bool fromRelative = static_cast<bool>(Res::loadLibraryFrom(9, String("VOLMERES_LANG"), String("relative"), nullptr));
    // The current folder belongs to the whole process, so it is restored before the checks, one of
    // which can leave the test early, and before the temporary folder is deleted.
    fs::current_path(before);
    EXPECT_FALSE(fromEmpty);
    EXPECT_FALSE(fromRelative);
    ASSERT_FALSE(debug.lines.empty());
    EXPECT_EQ(debug.lines[0], u"Failed to load resource: '" + wide(platform::executableDir()) + u"/libVOLMERES_LANG_en.so'\n");
}

TEST_F(KorvathRes, ProgramWithoutStartUpLooksBesideTheExecutable) {
    // Both resets are needed: one drops the state of the catalog client, the other the state
    // recorded at start-up.
    Res::resetForTesting();
    resetStartupStateForTesting();
    DebugCapture debug;
    // For the same entry getString throws, while formatMessage returns a placeholder text.
    EXPECT_THROW(Res::getString(0, 24), CatalogEntryNotFound);
    EXPECT_EQ(text(Res::formatMessage(0, 24).text), u"[message not found]");
    ASSERT_EQ(debug.lines.size(), 1u);  // the failed load is not retried
    // A reverse search limited to position 0 can match just at the start, so this checks the
    // prefix and leaves the file name open.
    EXPECT_EQ(debug.lines[0].rfind(u"Failed to load resource: '" + wide(platform::executableDir()) + u"/", 0), 0u);
}

TEST_F(KorvathRes, StartUpWithAnUnsupportedLanguageKeepsEnglish) {
    Res::resetForTesting();
    resetStartupStateForTesting();
    // The primary language is the low ten bits of the identifier, so 0x0407 gives 7, the code
    // named in the first debug line below.
    platform::setUiLanguageForTesting(0x0407);
    DebugCapture debug;
    init_module(korvath_test::addressInLanguageLibrary());
    platform::setUiLanguageForTesting(0);
    EXPECT_EQ(startupState().selectedLanguage, 0);
    const std::u16string dir = wide(korvath_test::outDir());
    // Start-up records the path but loads nothing yet, hence three lines. The load line appears
    // after the first text is requested.
    ASSERT_EQ(debug.lines.size(), 3u);
    EXPECT_EQ(debug.lines[0],
              u"Language code '7' not matching any supported language. Resource language not modified (current: '(null)')\n");
    EXPECT_EQ(debug.lines[1], u"Set language resource path to: '" + dir + u"/'\n");
    EXPECT_EQ(debug.lines[2], u"**** RegisterPluginResPath: '" + dir + u"/libVOLMERES_LANG.so'.\n");
    EXPECT_EQ(text(Res::getString(0, 24)), u"Argument out of range.");
    EXPECT_EQ(debug.lines.back(), u"***** RESOURCE LOADED: '" + dir + u"/Languages/en/libVOLMERES_LANG.so'\n");
}

TEST_F(KorvathRes, StartUpInFrenchTriesFrenchFirst) {
    Res::resetForTesting();
    resetStartupStateForTesting();
    // The low ten bits of 0x040C are 12, which is French.
    platform::setUiLanguageForTesting(0x040C);
    DebugCapture debug;
    init_module(korvath_test::addressInLanguageLibrary());
    platform::setUiLanguageForTesting(0);
    EXPECT_EQ(startupState().selectedLanguage, 12);
    EXPECT_EQ(text(Res::getString(14, 0)), u"Unable to complete the requested thread-related task");
    // The last two lines are the French failure and the English load. The size is asserted first
    // because subtracting 2 from a smaller unsigned size would wrap around.
    ASSERT_GE(debug.lines.size(), 2u);
    EXPECT_EQ(debug.lines[debug.lines.size() - 2].rfind(u"Could not load 'French' language resource at: ", 0), 0u);
}

// Lives at namespace scope so that the hook below can count without capturing anything.
int gHookCalls = 0;

TEST_F(KorvathRes, StartUpInstallsNullLoggingAndRunsTheCryptoHookLast) {
    gHookCalls = 0;
    setCryptoStartupHook([] { ++gHookCalls; });
    resetLoggingForTesting();
    // Start-up runs in here, so the hook must be set and logging reset beforehand.
    korvath_test::useLanguageLibrary();
    EXPECT_EQ(gHookCalls, 1);
    EXPECT_FALSE(loggerFactory().is_null());
    // A factory is installed but hands out null loggers, so callers have to allow for a null
    // result.
    EXPECT_TRUE(getLogger(String(u"trace")).is_null());
}

TEST_F(KorvathRes, TextsComeFormattedFromTheLibrary) {
    EXPECT_EQ(text(Res::formatString(30, 0, u"/x/y")), u"Unable to open file /x/y");
    // The number is passed as an unsigned value and printed in hexadecimal with its prefix.
    EXPECT_EQ(text(Res::formatString(5, 30, u"call", 0x80090016u)), u"call (returned 0x80090016)");
    EXPECT_EQ(text(Res::formatString(5, 45, u"a", u"b")), u"a (error message: b)");
    // The 70 is inserted into entry 22 as an argument and is not itself looked up.
    const CatalogText found = Res::formatMessage(0, 22, 70);
    EXPECT_TRUE(found.present);
    EXPECT_EQ(text(found.text), u"the requested catalog entry (70) does not exist.");
    String out;
    Res::loadString(out, 0, 0);
    EXPECT_EQ(text(out), u"Quillet");
}

}  // namespace
