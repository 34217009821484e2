#pragma once
// The library's catalog: categories sorted by number, each with a source of texts sorted by id.
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "resources/LanguageCatalog.h"

namespace Korvath::Util {

class IDLLCatalogSource {
public:
    virtual ~IDLLCatalogSource() = default;
    virtual const char16_t* lookup(int id) const = 0;
};

class ArrayDLLCatalogSource : public IDLLCatalogSource {
public:
    // Rows up to the first null text; a repeated id keeps its first position and takes its last text.
    explicit ArrayDLLCatalogSource(const CatalogEntry* table);
    const char16_t* lookup(int id) const override;
    size_t size() const { return rows_.size(); }

private:
    std::vector<std::pair<int32_t, const char16_t*>> rows_;
};

class DLLCatalog {
public:
    static DLLCatalog& instance();
    // Installs the category, replacing (and releasing) a source already there.
    void addCategory(int category, const CatalogEntry* table);
    const char16_t* lookup(int category, int id) const;
    const char* language() const { return "en-US"; }

private:
    DLLCatalog();
    std::vector<std::pair<int32_t, boost::shared_ptr<IDLLCatalogSource>>> categories_;
};

}  // namespace Korvath::Util
