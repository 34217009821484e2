#pragma once
// Languages that have a language library: primary language id -> (name, folder word).
#include <cstdint>

namespace Korvath::Util {

struct SupportedLanguage {
    const char* name;
    const char* folder;
};

constexpr uint16_t kEnglish = 9;

// Null when the language has no library.
const SupportedLanguage* findSupportedLanguage(int primaryLanguage);

}  // namespace Korvath::Util
