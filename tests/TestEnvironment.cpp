// Every test program starts with the build's paths in its environment (unless the caller set them), so a
// test binary behaves the same under ctest and when run by hand.
#include <cstdlib>

namespace {
struct Entry {
    const char* name;
    const char* value;
};
constexpr Entry kEntries[] = {
#include MERIDANE_TEST_ENV_INC
};

[[maybe_unused]] const bool kApplied = [] {
    for (const auto& e : kEntries) setenv(e.name, e.value, 0);
    return true;
}();
}  // namespace
