#pragma once
// The framework start-up run when the bridge library is loaded, and the state it leaves for the catalog
// client. A program that never runs it (the server executable) keeps English and an empty resource
// directory, so its client looks beside the executable.
#include <cstdint>

#include "common/lib/framework/util/String.h"

namespace Korvath::Util {

struct StartupState {
    uint16_t selectedLanguage = 0;   // 0: none selected (English)
    String resourceDirectory;        // ends in "/"; empty until set
    String pluginResourcePath;       // the module path, recorded only
};

StartupState& startupState();
void resetStartupStateForTesting();

// Runs the start-up for the module that holds `addressInModule` (default: the module holding this code).
void init_module(const void* addressInModule = nullptr);

// Last start-up step: the cryptography framework installs its digest creator here
// (CryptoManager::installDigestCreator(true)). Until it registers, the step does nothing.
using CryptoStartupHook = void (*)();
CryptoStartupHook setCryptoStartupHook(CryptoStartupHook hook);

}  // namespace Korvath::Util
