/*
 * Finds message texts by category and id in a language library that is loaded at the first
 * request. Lookups go through lookupText, which makes the load attempt, asks the library's lookup
 * export and copies the answer; loadString turns a miss into an exception, while formatMessage
 * puts a fixed text in its place. Loading walks the candidate paths of the selected language and
 * then those of English. The handle and the attempt mark live in one static state guarded by its
 * mutex.
 */
#include "common/lib/framework/util/Res.h"

#include <cstdarg>
#include <mutex>
#include <string>

#include "common/lib/framework/util/FrameworkExceptions.h"
#include "common/lib/framework/util/FrameworkStartup.h"
#include "common/lib/framework/util/SupportedLanguages.h"
#include "platform/base/CodePage.h"
#include "platform/base/DebugOutput.h"
#include "resources/LanguageCatalog.h"

namespace Korvath::Util {

namespace {

struct ClientState {
    // Recursive: a failure while loading builds an exception, which asks the catalog for its texts.
    std::recursive_mutex mutex;
    // Stays set when loading fails, so a missing library is not searched for again at each text.
    bool attempted = false;
    platform::LibraryHandle handle;
};

ClientState& client() {
    static ClientState state;
    return state;
}

void debugText(const String& text) { platform::OutputDebugStringW(text.c_str()); }

std::string narrowForDebug(const String& text) {
    return platform::wideToAnsiLossy(std::u16string_view(text.c_str(), static_cast<size_t>(text.length())));
}

std::string utf8Of(const String& text) {
    int n = 0;
    const char* p = text.utf8(&n);
    return std::string(p, static_cast<size_t>(n));
}

// An empty directory stands for the executable's folder; the closing slash lets the caller append
// a relative name directly.
String folderOrExecutable(const String& directory) {
    String dir = directory;
    if (dir.is_empty()) {
        const std::string exe = platform::executableDir();
        dir = String::from_utf8(exe.data(), static_cast<int>(exe.size()));
    }
    if (!dir.is_empty() && dir.last_unit() != u'/') dir.append(u'/');
    return dir;
}

// The text of (category, id) from the loaded library; false when there is none.
bool lookupText(int category, int id, String& out) {
    ClientState& state = client();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    if (!state.attempted) {
        // Marked before the load: a text requested by an exception built during it comes back here
        // on the same thread, finds no handle and gets false instead of starting a second load.
        state.attempted = true;
        state.handle = Res::loadLanguageLibrary();
    }
    if (!state.handle) return false;
    auto lookup = reinterpret_cast<LookupFn>(platform::librarySymbol(state.handle.get(), "lookup"));
    if (!lookup) return false;
    // Starts as null, so a lookup that leaves it alone counts as a missing text.
    const char16_t* text = nullptr;
    lookup(category, id, &text);
    if (!text) return false;
    out = String(text);  // the text belongs to the library: copy it while the library is held
    return true;
}

}  // namespace

// An unknown language gets the English folder. With the folder 'xx' the order is Languages/xx/,
// then xx/, then a file directly in the directory whose base name ends in _xx.
std::vector<String> Res::candidateFileNames(int language, const String& baseName) {
    const SupportedLanguage* lang = findSupportedLanguage(language);
    if (!lang) lang = findSupportedLanguage(kEnglish);
    const String folder(lang->folder);
    const std::string base = narrowForDebug(baseName);
    const String library(platform::libraryFileName(base).c_str());
    const String suffixed(platform::libraryFileName(base + "_" + lang->folder).c_str());
    return {String(u"Languages/") + folder + String(u"/") + library, folder + String(u"/") + library, suffixed};
}

platform::LibraryHandle Res::loadLibraryFrom(int language, const String& baseName, const String& directory,
                                             uint16_t* usedLanguage) {
    // Only absolute paths under the given (or the executable's) folder: never a search path.
    const String dir = folderOrExecutable(directory);
    const std::vector<String> candidates = candidateFileNames(language, baseName);
    std::vector<String> tried;
    for (const String& candidate : candidates) {
        const String path = dir + candidate;
        tried.push_back(path);
        platform::LibraryHandle handle = platform::loadLibrary(utf8Of(path));
        if (handle) {
            debugText(String::formatted(u"***** RESOURCE LOADED: '%S'\n", narrowForDebug(path).c_str()));
            if (usedLanguage) *usedLanguage = static_cast<uint16_t>(language);
            return handle;
        }
    }
    if (language != kEnglish) {
        const SupportedLanguage* lang = findSupportedLanguage(language);
        String lines;
        for (size_t i = 0; i < tried.size(); ++i) {
            if (i) lines.append(u'\n');
            lines.append(String::formatted(u"Could not load '%S' language resource at: '%S'",
                                           lang ? lang->name : nullptr, narrowForDebug(tried[i]).c_str()));
        }
        debugText(lines);
        // Recurses once at most, since the English call cannot enter this branch; usedLanguage
        // then reports English, whether or not that load succeeds.
        return loadLibraryFrom(kEnglish, baseName, directory, usedLanguage);
    }
    debugText(String::formatted(u"Failed to load resource: '%S'\n", narrowForDebug(tried.back()).c_str()));
    if (usedLanguage) *usedLanguage = kEnglish;
    return platform::LibraryHandle();
}

platform::LibraryHandle Res::loadLanguageLibrary() {
    const StartupState& startup = startupState();
    const int language = startup.selectedLanguage ? startup.selectedLanguage : kEnglish;
    return loadLibraryFrom(language, String(VOLMERES_LANG_BASE_NAME), startup.resourceDirectory, nullptr);
}

// out is written only when the text is found, so it keeps its old value when this throws.
void Res::loadString(String& out, int category, int id) {
    if (!lookupText(category, id, out)) throw CatalogEntryNotFound(category, id);
}

String Res::getString(int category, int id) {
    String text;
    loadString(text, category, id);
    return text;
}

String Res::formatString(int category, int id, ...) {
    // Fetched before va_start, so a missing text throws with no argument list open.
    const String format = getString(category, id);
    String result;
    va_list args;
    va_start(args, id);
    try {
        result.vformat(format.c_str(), args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}

CatalogText Res::formatMessage(int category, int id, ...) {
    String format;
    if (!lookupText(category, id, format)) format = u"[message not found]";
    CatalogText result;
    va_list args;
    va_start(args, id);
    try {
        result.text.vformat(format.c_str(), args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    // Set for the replacement text as well, so it does not tell the caller that the catalog entry
    // was missing.
    result.present = true;
    return result;
}

// Does not load anything: the answer is false before the first text is requested as well as after
// a failed load.
bool Res::isLibraryLoaded() {
    ClientState& state = client();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    return static_cast<bool>(state.handle);
}

void Res::resetForTesting() {
    ClientState& state = client();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    // Texts handed out earlier stay valid, because lookupText copied them.
    state.handle.reset();
    state.attempted = false;
}

}  // namespace Korvath::Util
