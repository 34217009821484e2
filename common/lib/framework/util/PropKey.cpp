/*
 * Splits a settings spec at construction into one normalized text and (start, length) pairs that
 * point into it. The derived keys (tail, last, parent and the sum of two keys) are not parsed
 * again: they cut or join the text and shift the pairs to match, so both must change together.
 * Whether a key is a leaf or a tree rests on the final slash, and an empty key counts as a tree.
 */
#include "common/lib/framework/util/PropKey.h"

#include "common/lib/framework/util/HierPropListExceptions.h"

namespace Korvath::Util {

PropKey::PropKey(const String& spec) { parse(spec); }

PropKey::PropKey(const char16_t* spec) { parse(String(spec)); }

// Backslashes become slashes, leading slashes go and a run of trailing ones shrinks to one:
// '\a\b//' ends as 'a/b/' with the pairs (0,1) and (2,1).
void PropKey::parse(const String& input) {
    String spec(input);
    spec.replace_all(String(u"\\"), String(u"/"));
    components_.clear();
    if (spec.is_empty()) {
        spec_ = spec;
        return;
    }
    const int firstNonSlash = spec.find_first_not_of(String(u"/"));
    if (firstNonSlash != npos) spec = spec.substring(firstNonSlash);
    int end = spec.length();
    while (end > 1 && spec.at(end - 1) == u'/' && spec.at(end - 2) == u'/') --end;
    if (end != spec.length()) spec = spec.substring(0, end);
    spec_ = spec;

    int start = 0;
    const int length = spec_.length();
    while (start < length) {
        int slash = spec_.find(u'/', start);
        if (slash == npos) slash = length;
        components_.emplace_back(start, slash - start);
        start = slash + 1;
    }
}

String PropKey::component(int i) const {
    const auto& [start, length] = components_.at(static_cast<size_t>(i));
    return spec_.substring(start, length);
}

// The empty test must come first, because last_unit throws on an empty text.
bool PropKey::isLeaf() const { return !components_.empty() && spec_.last_unit() != u'/'; }

void PropKey::checkLeaf() const {
    if (!isLeaf()) throw NotALeafException(spec_);
}

void PropKey::checkTree() const {
    if (isLeaf()) throw NotATreeException(spec_);
}

PropKey PropKey::tail() const {
    PropKey key;
    if (components_.size() < 2) return key;
    // For 'a/b/c' the offset is 2, so the text becomes 'b/c' and the pair (4,1) becomes (2,1).
    const int offset = components_[1].first;
    key.spec_ = spec_.substring(offset);
    for (size_t i = 1; i < components_.size(); ++i)
        key.components_.emplace_back(components_[i].first - offset, components_[i].second);
    return key;
}

PropKey PropKey::last() const {
    PropKey key;
    if (components_.empty()) return key;
    const auto& [start, length] = components_.back();
    key.spec_ = spec_.substring(start, length);
    if (!isLeaf()) key.spec_.append(u'/');
    key.components_.emplace_back(0, length);
    return key;
}

PropKey PropKey::parent() const {
    PropKey key;
    if (components_.size() < 2) return key;
    key.spec_ = spec_.substring(0, components_.back().first);
    key.components_.assign(components_.begin(), components_.end() - 1);
    return key;
}

PropKey operator+(const PropKey& tree, const PropKey& relative) {
    tree.checkTree();
    PropKey key;
    key.spec_ = tree.spec_ + relative.spec_;
    key.components_ = tree.components_;
    // In 'a/' + 'b/c' the shift is 2, which turns (0,1) and (2,1) into (2,1) and (4,1).
    const int shift = tree.spec_.length();
    for (const auto& [start, length] : relative.components_) key.components_.emplace_back(start + shift, length);
    return key;
}

}  // namespace Korvath::Util
