/*
 * Runs the framework start-up and keeps its results in one process-wide StartupState. init_module
 * picks the resource language, derives the resource directory from the module's path, starts
 * logging, records the module path and calls the registered crypto hook last, when the other
 * settings are in place. A hook therefore has to be registered before init_module runs.
 */
#include "common/lib/framework/util/FrameworkStartup.h"

#include <atomic>
#include <string>

#include "common/lib/framework/util/Exception.h"
#include "common/lib/framework/util/Logger.h"
#include "common/lib/framework/util/SupportedLanguages.h"
#include "platform/base/DebugOutput.h"
#include "platform/base/Environment.h"
#include "platform/base/Module.h"

namespace Korvath::Util {

namespace {

std::atomic<CryptoStartupHook> gCryptoHook{nullptr};

void debugText(const String& text) { platform::OutputDebugStringW(text.c_str()); }

String fromUtf8(const std::string& text) { return String::from_utf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

StartupState& startupState() {
    static StartupState state;
    return state;
}

void resetStartupStateForTesting() { startupState() = StartupState(); }

// Returns the hook that was replaced, or null; passing null unregisters.
CryptoStartupHook setCryptoStartupHook(CryptoStartupHook hook) { return gCryptoHook.exchange(hook); }

void init_module(const void* addressInModule) {
    StartupState& state = startupState();

    // The low 10 bits of a Windows language id are the primary language, so regional variants
    // match alike: 0x0409 and 0x0809 both give 9.
    const int language = platform::GetUserDefaultUILanguage() & 0x3FF;
    if (findSupportedLanguage(language)) {
        state.selectedLanguage = static_cast<uint16_t>(language);
    } else {
        const SupportedLanguage* current = findSupportedLanguage(state.selectedLanguage);
        debugText(String::formatted(
            u"Language code '%d' not matching any supported language. Resource language not modified (current: '%S')\n",
            language, current ? current->name : nullptr));
    }

    const void* address = addressInModule ? addressInModule : reinterpret_cast<const void*>(&init_module);
    const std::string modulePath = platform::modulePathOf(address);
    const auto slash = modulePath.find_last_of('/');
    // The slash is kept because file names are appended directly: "/opt/app/lib.so" gives
    // "/opt/app/". A path without a slash gives an empty directory.
    state.resourceDirectory = slash == std::string::npos ? String() : fromUtf8(modulePath.substr(0, slash + 1));
    debugText(String::formatted(u"Set language resource path to: '%s'\n", state.resourceDirectory.c_str()));

    initLogging();

    if (!modulePath.empty()) {
        state.pluginResourcePath = fromUtf8(modulePath);
        debugText(String::formatted(u"**** RegisterPluginResPath: '%s'.\n", state.pluginResourcePath.c_str()));
    }

    installStructuredExceptionTranslator();

    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // swaps it.
    if (CryptoStartupHook hook = gCryptoHook.load()) hook();
}

}  // namespace Korvath::Util
