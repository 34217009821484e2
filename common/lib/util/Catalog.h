#pragma once
// The message catalog compiled into the library: category 0 (framework texts) and category 70 (signing
// client texts, whose ids are the bridge result codes). Texts are wide printf formats.
#include <cstdarg>
#include <cstdint>
#include <map>

#include "common/lib/util/String.h"

namespace Meridane::Util {

struct CatalogEntry {
    int32_t id;
    const char16_t* text;
};

// Each table ends with the row {-1, nullptr}.
extern const CatalogEntry builtinCategory0[];
extern const CatalogEntry builtinCategory70[];

class BuiltinCatalog {
public:
    BuiltinCatalog();
    // The entry's text, or null when the category or the id is missing.
    const char16_t* lookup(int32_t category, int32_t id) const;
    const std::map<int32_t, const CatalogEntry*>& categories() const { return categories_; }
    const char16_t* language() const { return u"en-US"; }

private:
    std::map<int32_t, const CatalogEntry*> categories_;
};

const BuiltinCatalog& builtinCatalog();

// Throw CatalogEntryNotFound for a missing entry.
String catalog_text(int category, int id);
String catalog_format(int category, int id, ...);
String vcatalog_format(int category, int id, va_list args);

// A catalog text made for an exception: a missing entry gives "[message not found]" instead of throwing.
struct CatalogText {
    String text;
    bool present = false;

    CatalogText() = default;
    CatalogText(int category, int id, ...);
};

}  // namespace Meridane::Util
