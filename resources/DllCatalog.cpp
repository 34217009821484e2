/*
 * Keeps message texts in two levels of sorted vectors, categories and then ids, both searched with
 * the same binary search. The single catalog is created by the first call of instance(), and its
 * constructor fills it from the built-in tables through addCategory, the same path that later
 * additions take. A lookup finds the category's source and passes the id on to it. Texts are held
 * as pointers into the given tables, so those must outlive their use.
 */
#include "resources/DllCatalog.h"

#include <algorithm>

#include "resources/CatalogTables.h"

namespace Korvath::Util {

namespace {

// The first row whose key is not below `key`, or the end. With keys 0, 5 and 8, key 5 finds its
// row, 6 finds the row of 8 and 9 finds the end, so callers must check both for the end and for
// equality. The same position is where a missing key is inserted to keep the rows sorted.
template <typename Rows>
auto lowerBound(Rows& rows, int32_t key) {
    return std::lower_bound(rows.begin(), rows.end(), key,
                            [](const auto& row, int32_t k) { return row.first < k; });
}

}  // namespace

ArrayDLLCatalogSource::ArrayDLLCatalogSource(const CatalogEntry* table) {
    // A null table gives a source without rows. The rows may come in any order, since each is
    // inserted at its sorted place.
    for (const CatalogEntry* row = table; row && row->text; ++row) {
        auto at = lowerBound(rows_, row->id);
        // An insertion can move the vector's storage, so `at` has to be taken anew from insert
        // before the text is set through it.
        if (at == rows_.end() || at->first != row->id) at = rows_.insert(at, {row->id, nullptr});
        at->second = row->text;
    }
}

const char16_t* ArrayDLLCatalogSource::lookup(int id) const {
    const auto at = lowerBound(rows_, id);
    return at != rows_.end() && at->first == id ? at->second : nullptr;
}

DLLCatalog::DLLCatalog() {
    for (int i = 0; i < kBuiltInCategoryCount; ++i)
        addCategory(kBuiltInCategories[i].category, kBuiltInCategories[i].table);
}

DLLCatalog& DLLCatalog::instance() {
    // Constructed once, on first use, so a caller during static initialization also gets a filled
    // catalog. The constructor must not call instance() itself, because this object would still be
    // under construction.
    static DLLCatalog catalog;
    return catalog;
}

// The source is fully built before the old one is replaced. Texts handed out earlier point into
// the old table and not into its source, so they stay valid as long as that table does.
void DLLCatalog::addCategory(int category, const CatalogEntry* table) {
    boost::shared_ptr<IDLLCatalogSource> source(new ArrayDLLCatalogSource(table));
    auto at = lowerBound(categories_, category);
    if (at != categories_.end() && at->first == category) at->second = source;
    else categories_.insert(at, {category, source});
}

// An unknown category and an unknown id both give null, so the caller cannot tell them apart.
const char16_t* DLLCatalog::lookup(int category, int id) const {
    const auto at = lowerBound(categories_, category);
    if (at == categories_.end() || at->first != category) return nullptr;
    return at->second->lookup(id);
}

}  // namespace Korvath::Util
