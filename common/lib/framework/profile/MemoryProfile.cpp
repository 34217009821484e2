/*
 * Keeps settings in a property tree and checks each spec against the kind of node it names: a
 * value call refuses a subtree spec and the reverse, with BadSpecException. Specs are parsed into
 * a PropKey and looked up in the tree, which hands out shared node pointers. getSubtree returns a
 * copied list, whereas begin returns an iterator that reads the live child list by position.
 * Removal works on the nodes' child lists directly, so it must keep parent and child consistent
 * itself.
 */
#include "common/lib/framework/profile/MemoryProfile.h"

#include <algorithm>
#include <vector>

#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/SourceFiles.h"

namespace Korvath::Profile {

using Korvath::Util::PropKey;

namespace {

// The value is asked for only when the node has one; a subtree gives an empty string with hasValue
// false.
ProfileItem itemOf(const MemoryProfile::NodePtr& node) {
    return ProfileItem{node->getFullKey(), node->hasValue() ? node->getValue() : String(), node->hasValue()};
}

// The line comes from the caller, so the exception names the place of the refusal and not this
// helper.
[[noreturn]] void badSpec(const String& spec, const char16_t* function, int line) {
    throw BadSpecException(spec, function, line, kMemoryProfileFile);
}

// Walks the children of one subtree node; the end iterator has no node.
class NodeDataIterator final : public ProfileIteratorImpl {
public:
    NodeDataIterator(SmartPtr<MemoryProfile> profile, const String& spec)
        : profile_(std::move(profile)), spec_(spec), node_(profile_->find(spec)), valid_(true) {
        if (node_.is_null()) badSpec(spec, u"NodeDataIterator::NodeDataIterator", __LINE__);
    }
    explicit NodeDataIterator(SmartPtr<MemoryProfile> profile) : profile_(std::move(profile)) {}

    ProfileIteratorImpl* clone() const override { return new NodeDataIterator(*this); }

    // An end iterator has no position, so it equals a walking one as soon as that has run out:
    // with two children, position 2 matches the end. Two walking iterators must agree in spec,
    // node and position. Iterators of different profiles are never equal.
    bool equals(const ProfileIteratorImpl& other) const override {
        const auto* o = dynamic_cast<const NodeDataIterator*>(&other);
        if (!o || !profile_.same_object(o->profile_)) return false;
        if (valid_ && o->valid_) return spec_ == o->spec_ && node_.same_object(o->node_) && position_ == o->position_;
        if (valid_) return pastEnd();
        if (o->valid_) return o->pastEnd();
        return true;
    }

    // The item is rebuilt on each call, so a returned reference shows the new entry after the next
    // call, and changing it does not change the tree.
    ProfileItem& current() override {
        current_ = itemOf(node_.checked_get()->getChildren().at(position_));
        return current_;
    }

    void increment() override { ++position_; }

private:
    // Needs a node, so equals calls it only on the side whose valid_ is set.
    bool pastEnd() const { return position_ >= node_->getChildren().size(); }

    // Must stay declared before node_: members are initialised in this order, and the constructor
    // looks up the node through profile_ after moving its parameter away.
    SmartPtr<MemoryProfile> profile_;
    String spec_;
    MemoryProfile::NodePtr node_;
    size_t position_ = 0;
    bool valid_ = false;
    ProfileItem current_;
};

}  // namespace

SmartPtr<IProfileWriter> MemoryProfile::create() {
    return SelfReferencingClass::create();
}

String MemoryProfile::get(const String& spec) {
    const PropKey key(spec);
    if (!key.isLeaf()) badSpec(spec, u"MemoryProfile::get()", __LINE__);
    const NodePtr node = tree_.find(key);
    if (node.is_null() || !node->hasValue()) badSpec(spec, u"MemoryProfile::get()", __LINE__);
    return node->getValue();
}

ProfileSequence MemoryProfile::getSubtree(const String& spec) {
    const PropKey key(spec);
    if (key.isLeaf()) badSpec(spec, u"MemoryProfile::getSubtree()", __LINE__);
    const NodePtr node = tree_.find(key);
    if (node.is_null() || node->hasValue()) badSpec(spec, u"MemoryProfile::getSubtree()", __LINE__);
    std::vector<ProfileItem> items;
    // Later changes to the tree do not reach the returned list. A subtree without children gives
    // an empty sequence.
    for (const NodePtr& child : node->getChildren()) items.push_back(itemOf(child));
    return ProfileSequence(ProfileSequence::copyOf(items));
}

bool MemoryProfile::exists(const String& spec) { return !find(spec).is_null(); }

ProfileIterator MemoryProfile::begin(const String& spec) {
    const PropKey key(spec);
    if (key.isLeaf()) badSpec(spec, u"MemoryProfile::begin()", __LINE__);
    const NodePtr node = tree_.find(key);
    // Unlike getSubtree, an absent subtree is not an error here: the loop ends before its first
    // step. The iterator's constructor would raise, so this test must come first.
    if (node.is_null()) return end();
    if (node->hasValue()) badSpec(spec, u"MemoryProfile::begin()", __LINE__);
    return ProfileIterator(SmartPtr<ProfileIteratorImpl>(new NodeDataIterator(self(), spec)));
}

ProfileIterator MemoryProfile::end() {
    return ProfileIterator(SmartPtr<ProfileIteratorImpl>(new NodeDataIterator(self())));
}

void MemoryProfile::put(const String& spec, const String& value, bool create) {
    const PropKey key(spec);
    if (!key.isLeaf()) badSpec(spec, u"MemoryProfile::put()", __LINE__);
    const NodePtr node = tree_.find(key);
    // An existing value is replaced whatever create says; an existing subtree is refused, since a
    // node cannot be both.
    if (!node.is_null()) {
        if (!node->hasValue()) badSpec(spec, u"MemoryProfile::put()", __LINE__);
        node->setValue(value);
        return;
    }
    if (!create) badSpec(spec, u"MemoryProfile::put()", __LINE__);
    // Null from the tree means the path could not be made, and the caller gets the same error as
    // for a bad spec.
    if (tree_.create(key, &value).is_null()) badSpec(spec, u"MemoryProfile::put()", __LINE__);
}

void MemoryProfile::putSubtree(const String& spec) {
    const PropKey key(spec);
    if (key.isLeaf()) badSpec(spec, u"MemoryProfile::put()", __LINE__);
    // Making a subtree that already exists is an error, unlike putting a value twice.
    if (!tree_.find(key).is_null()) badSpec(spec, u"MemoryProfile::put()", __LINE__);
    if (tree_.create(key, nullptr).is_null())
        throw Korvath::Util::InvalidKeyException(key.getSpec(), u"HierPropList::create", __LINE__,
                                                 Korvath::Util::kHierPropListSourceFile);
}

void MemoryProfile::erase(const String& spec, bool recursive) {
    const NodePtr node = find(spec);
    if (node.is_null()) badSpec(spec, u"MemoryProfile::erase()", __LINE__);
    // The property list offers no removal; its child lists are plain vectors owned by the nodes.
    auto& children = const_cast<std::vector<NodePtr>&>(node->getChildren());
    if (!children.empty() && !recursive)
        throw NonEmptySubtreeException(spec, u"MemoryProfile::erase()", __LINE__, kMemoryProfileFile);
    // The root has no parent list to leave, so erasing it recursively empties it and keeps the
    // node.
    if (node.same_object(tree_.getRoot())) {
        children.clear();
        return;
    }
    children.clear();
    const NodePtr parent = node->getParent();
    auto& siblings = const_cast<std::vector<NodePtr>&>(parent->getChildren());
    // Compares node identity, not keys, and relies on the parent's list holding this node. The
    // local pointer keeps the node alive until the function returns.
    siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                                [&](const NodePtr& n) { return n.same_object(node); }));
}

}  // namespace Korvath::Profile
