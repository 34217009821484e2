#pragma once
// A parsed "/"-separated settings spec: 'a/b/c' names a value (a leaf), 'a/b/' a subtree.
#include <utility>
#include <vector>

#include "common/lib/framework/util/String.h"

namespace Korvath::Util {

class PropKey {
public:
    PropKey() = default;
    PropKey(const String& spec);      // NOLINT: specs are written as text
    PropKey(const char16_t* spec);    // NOLINT

    const String& getSpec() const { return spec_; }
    int componentCount() const { return static_cast<int>(components_.size()); }
    String component(int i) const;
    const std::vector<std::pair<int, int>>& components() const { return components_; }

    bool isLeaf() const;
    void checkLeaf() const;   // NotALeafException
    void checkTree() const;   // NotATreeException
    PropKey tail() const;     // without the first component
    PropKey last() const;     // the last component ("/" kept for a tree key)
    PropKey parent() const;   // without the last component, as a tree key

    friend PropKey operator+(const PropKey& tree, const PropKey& relative);

private:
    void parse(const String& spec);

    String spec_;
    std::vector<std::pair<int, int>> components_;  // (start, length)
};

}  // namespace Korvath::Util
