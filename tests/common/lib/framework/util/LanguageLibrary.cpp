/*
 * Switches the test program between a catalog client that has the language library and one that
 * has none. Both ways go through restart, which clears the client's and the start-up state and
 * then runs start-up with an address in the library or with null. An environment registered during
 * static initialisation selects the library before the first test.
 */
#include "LanguageLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/lib/framework/util/FrameworkStartup.h"
#include "common/lib/framework/util/Res.h"
#include "platform/base/Environment.h"
#include "platform/base/Module.h"

namespace korvath_test {

const void* addressInLanguageLibrary() {
    // The static handle keeps the library loaded, so addresses taken from it stay valid between
    // restarts.
    static platform::LibraryHandle handle = platform::loadLibrary(outDir() + "/libVOLMERES_LANG.so");
    return handle ? platform::librarySymbol(handle.get(), "lookup") : nullptr;
}

namespace {

void restart(const void* address) {
    Korvath::Util::Res::resetForTesting();
    Korvath::Util::resetStartupStateForTesting();
    // The language is fixed only while start-up runs.
    platform::setUiLanguageForTesting(0x0409);
    Korvath::Util::init_module(address);
    platform::setUiLanguageForTesting(0);
}

class LanguageEnvironment : public ::testing::Environment {
public:
    void SetUp() override { useLanguageLibrary(); }
};

[[maybe_unused]] const bool gRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new LanguageEnvironment);
    return true;
}();

}  // namespace

std::string outDir() {
    const char* out = std::getenv("MERIDANE_OUT_DIR");
    return out ? out : "";
}

void useLanguageLibrary() {
    const void* address = addressInLanguageLibrary();
    ASSERT_NE(address, nullptr) << "libVOLMERES_LANG.so missing in " << outDir();
    restart(address);
    EXPECT_NO_THROW(Korvath::Util::Res::getString(0, 0));
    ASSERT_TRUE(Korvath::Util::Res::isLibraryLoaded());
}

void useNoLanguageLibrary() { restart(nullptr); }

}  // namespace korvath_test
