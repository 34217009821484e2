#pragma once
// The built-in tables, in the order they are registered when the library loads.
#include "resources/LanguageCatalog.h"

struct BuiltInCategory {
    int category;
    const CatalogEntry* table;
};

extern const BuiltInCategory kBuiltInCategories[];
extern const int kBuiltInCategoryCount;
