/*
 * Finds a language by scanning a small constant table for its primary id; the pointer returned
 * refers into that table and stays valid throughout the program.
 */
#include "common/lib/framework/util/SupportedLanguages.h"

namespace Korvath::Util {

namespace {

struct Row {
    uint16_t id;
    SupportedLanguage language;
};

constexpr Row kLanguages[] = {
    {9, {"English", "en"}},
    {12, {"French", "fr"}},
    {17, {"Japanese", "ja"}},
};

}  // namespace

const SupportedLanguage* findSupportedLanguage(int primaryLanguage) {
    for (const Row& row : kLanguages)
        if (row.id == primaryLanguage) return &row.language;
    return nullptr;
}

}  // namespace Korvath::Util
