// The library's exports. The built-in tables are registered when the library is loaded, before any
// export can be called.
#include "resources/DllCatalog.h"
#include "resources/LanguageCatalog.h"

#define VOLMERES_LANG_EXPORT __attribute__((visibility("default")))

namespace {

const bool gRegistered = (Korvath::Util::DLLCatalog::instance(), true);

}  // namespace

extern "C" {

VOLMERES_LANG_EXPORT void addCategoryFromEntries(int category, const CatalogEntry* table) {
    Korvath::Util::DLLCatalog::instance().addCategory(category, table);
}

VOLMERES_LANG_EXPORT const char16_t* lookup(int category, int id, const char16_t** out) {
    const char16_t* text = Korvath::Util::DLLCatalog::instance().lookup(category, id);
    if (out) *out = text;
    return text;
}

}
