#pragma once
// The exports of the language library (C linkage, looked up by name).
#include <cstdint>

extern "C" {

// A row of a catalog table; a table ends at the first row whose text is null.
struct CatalogEntry {
    int32_t id;
    const char16_t* text;
};

// Installs (or replaces) a category from a table.
typedef void (*AddCategoryFromEntriesFn)(int category, const CatalogEntry* table);
// The text of (category, id), or null; also stored through `out`, which must not be null.
typedef const char16_t* (*LookupFn)(int category, int id, const char16_t** out);

}

#define VOLMERES_LANG_BASE_NAME "VOLMERES_LANG"
