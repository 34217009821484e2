#pragma once
// A tree of named settings nodes addressed by PropKey. A node has a name (one key component), an optional
// value, its children in creation order and a weak reference to its parent (none at the root).
#include <vector>

#include "common/lib/framework/util/HierPropListExceptions.h"
#include "common/lib/framework/util/PropKey.h"
#include "common/lib/framework/util/SelfReferencingClass.h"
#include "common/lib/framework/util/SmartPtr.h"
#include "common/lib/framework/util/String.h"

namespace Korvath::Util {

template <typename V>
class HierPropNode : public SelfReferencingClass<HierPropNode<V>> {
public:
    using NodePtr = SmartPtr<HierPropNode>;

    explicit HierPropNode(const String& name) : name_(name) {}

    const String& getName() const { return name_; }
    bool hasValue() const { return hasValue_; }
    const V& getValue() const { return value_; }
    void setValue(const V& value) {
        value_ = value;
        hasValue_ = true;
    }
    const std::vector<NodePtr>& getChildren() const { return children_; }
    // Null at the root; StaleWeakPointerException when the parent is gone.
    NodePtr getParent() const { return parent_.is_null() ? NodePtr() : NodePtr(parent_); }

    // The first child of exactly this name, or null.
    NodePtr findChild(const String& name) const {
        for (const NodePtr& child : children_)
            if (child->getName() == name) return child;
        return NodePtr();
    }

    NodePtr appendChild(const String& name, const V* value) {
        NodePtr child = HierPropNode::create(name);
        if (value) child->setValue(*value);
        child->parent_ = this->weak_self();
        children_.push_back(child);
        return child;
    }

    // The parent's full key followed by the name, and "/" for a node without value; children of the root
    // have their own name only.
    String getFullKey() const {
        if (parent_.is_null()) return String();
        String key = getParent()->getFullKey() + name_;
        if (!hasValue_) key.append(u'/');
        return key;
    }

private:
    String name_;
    V value_{};
    bool hasValue_ = false;
    std::vector<NodePtr> children_;
    WeakPtr<HierPropNode> parent_;
};

template <typename V>
class HierPropList {
public:
    using Node = HierPropNode<V>;
    using NodePtr = SmartPtr<Node>;

    HierPropList() : root_(Node::create(String())) {}

    const NodePtr& getRoot() const { return root_; }

    // The node reached by matching each component with the first child of that name, or null.
    NodePtr find(const PropKey& key) const {
        NodePtr node = root_;
        for (int i = 0; i < key.componentCount() && !node.is_null(); ++i) node = node->findChild(key.component(i));
        return node;
    }

    // Walks the key from the root, reusing children and appending missing ones (the last holds the value,
    // or is a subtree when none is given). Null when an inner component is an existing leaf.
    NodePtr create(const PropKey& key, const V* value) {
        if (key.componentCount() == 0)
            throw InvalidKeyException(key.getSpec(), u"HierPropList::create", 0, kHierPropListSourceFile);
        NodePtr node = root_;
        for (int i = 0; i < key.componentCount(); ++i) {
            const bool last = i + 1 == key.componentCount();
            const String name = key.component(i);
            NodePtr child = node->findChild(name);
            if (child.is_null()) {
                child = node->appendChild(name, last ? value : nullptr);
            } else if (!last && child->hasValue()) {
                return NodePtr();
            } else if (last && value) {
                child->setValue(*value);
            }
            node = child;
        }
        return node;
    }

private:
    NodePtr root_;
};

}  // namespace Korvath::Util
