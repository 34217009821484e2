/*
 * Finds built-in message texts by category and id and fills in their printf arguments. The
 * functions that return a String throw CatalogEntryNotFound when lookup gives null, while
 * CatalogText puts a fixed text in its place. ConversionFailed and CatalogEntryNotFound are built
 * from CatalogText, because throwing there for a missing entry would start the same failure again.
 */
#include "common/lib/util/Catalog.h"

#include "common/lib/util/Exception.h"

namespace Meridane::Util {

BuiltinCatalog::BuiltinCatalog() {
    categories_.emplace(0, builtinCategory0);
    categories_.emplace(70, builtinCategory70);
}

const char16_t* BuiltinCatalog::lookup(int32_t category, int32_t id) const {
    const auto it = categories_.find(category);
    if (it == categories_.end()) return nullptr;
    // The scan stops at the row with id -1, so a table without that row would be read past its
    // end.
    for (const CatalogEntry* row = it->second; row->id != -1; ++row) {
        if (row->id == id) return row->text;
    }
    return nullptr;
}

const BuiltinCatalog& builtinCatalog() {
    static const BuiltinCatalog catalog;
    return catalog;
}

String catalog_text(int category, int id) {
    const char16_t* text = builtinCatalog().lookup(category, id);
    if (!text) throw CatalogEntryNotFound(category, id);
    return String(text);
}

String vcatalog_format(int category, int id, va_list args) {
    const char16_t* text = builtinCatalog().lookup(category, id);
    if (!text) throw CatalogEntryNotFound(category, id);
    String result;
    result.vformat(text, args);
    return result;
}

String catalog_format(int category, int id, ...) {
    va_list args;
    va_start(args, id);
    try {
        String result = vcatalog_format(category, id, args);
        va_end(args);
        return result;
    } catch (...) {
        va_end(args);
        throw;
    }
}

CatalogText::CatalogText(int category, int id, ...) : present(true) {
    const char16_t* format = builtinCatalog().lookup(category, id);
    if (!format) format = u"[message not found]";
    va_list args;
    va_start(args, id);
    // va_end has to run on both paths, so an exception from vformat is caught and passed on.
    try {
        text.vformat(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

}  // namespace Meridane::Util
