// What the bridge library does when the process loads it: build its static tables, then start the
// framework for this module (UI language, language-resources folder beside the library), whose last
// step installs the cryptography framework's digest creator.
#include "common/lib/framework/cryptomanager/CryptoManager.h"
#include "common/lib/framework/util/FrameworkStartup.h"
#include "project/xol/control/settings/BridgeStaticTables.h"

namespace {

__attribute__((constructor)) void bridgeLibraryLoaded() {
    try {
        Bridge::initBridgeStaticTables();
        Korvath::CryptoManager::registerCryptoStartup();
        static const int anchor = 0;
        Korvath::Util::init_module(&anchor);
    } catch (...) {
        // Start-up reports through the debug channel only; a failure here leaves the English texts.
    }
}

}  // namespace
