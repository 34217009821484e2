/*
 * Loads the language library before the first test and turns profile contents into values that
 * gtest can compare and print. Registration happens while statics are initialized; gtest then
 * calls SetUp, which points the framework's start-up at the library's lookup function. The items
 * and walk helpers copy each entry into an Item, so an expectation can list whole sequences, order
 * included.
 */
#include "ProfileTestSupport.h"

#include <cstdlib>
#include <ostream>

#include "common/lib/framework/util/FrameworkStartup.h"
#include "common/lib/framework/util/Res.h"
#include "platform/base/Environment.h"
#include "platform/base/Module.h"

namespace profile_test {

namespace {

class LanguageEnvironment : public ::testing::Environment {
public:
    void SetUp() override { useLanguageLibrary(true); }
};

// Runs before main, early enough for gtest to know the environment when the tests start. Gtest
// takes ownership of the new object and deletes it.
[[maybe_unused]] const bool gRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new LanguageEnvironment);
    return true;
}();

}  // namespace

void useLanguageLibrary(bool use) {
    const char* out = std::getenv("MERIDANE_OUT_DIR");
    // Loaded on the first call and kept for the whole run, so a later change of the variable has
    // no effect. Unset, the path becomes "/libVOLMERES_LANG.so".
    static platform::LibraryHandle handle = platform::loadLibrary(std::string(out ? out : "") + "/libVOLMERES_LANG.so");
    ASSERT_TRUE(handle) << "libVOLMERES_LANG.so missing";
    // Start-up for a module in the output folder finds the library; for the test program it finds none.
    Korvath::Util::Res::resetForTesting();
    Korvath::Util::resetStartupStateForTesting();
    platform::setUiLanguageForTesting(0x0409);
    Korvath::Util::init_module(use ? platform::librarySymbol(handle.get(), "lookup") : nullptr);
    platform::setUiLanguageForTesting(0);
}

std::string utf8(const String& s) { return s.utf8(); }

void PrintTo(const Item& item, std::ostream* os) {
    *os << "{" << item.key << ", " << item.value << ", " << item.hasValue << "}";
}

std::vector<Item> items(const Korvath::Profile::ProfileSequence& sequence) {
    std::vector<Item> out;
    for (auto it = sequence.begin(), end = sequence.end(); it != end; ++it)
        out.push_back(Item{utf8(it->key), utf8(it->value), it->hasValue});
    return out;
}

std::vector<Item> walk(Korvath::Profile::IProfileReader& reader, const String& spec) {
    std::vector<Item> out;
    for (auto it = reader.begin(spec), end = reader.end(); it != end; ++it)
        out.push_back(Item{utf8(it->key), utf8(it->value), it->hasValue});
    return out;
}

}  // namespace profile_test
