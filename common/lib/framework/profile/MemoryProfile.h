#pragma once
// A settings tree kept in memory only. A node is either a value or a subtree, never both; children keep
// the order in which they were made.
#include "common/lib/framework/profile/ProfileInterfaces.h"
#include "common/lib/framework/util/HierPropList.h"
#include "common/lib/framework/util/SelfReferencingClass.h"

namespace Korvath::Profile {

class MemoryProfile : public Korvath::Util::SelfReferencingClass<MemoryProfile, IProfileWriter> {
public:
    using Tree = Korvath::Util::HierPropList<String>;
    using NodePtr = Tree::NodePtr;

    static SmartPtr<IProfileWriter> create();

    String get(const String& spec) override;
    ProfileSequence getSubtree(const String& spec) override;
    bool exists(const String& spec) override;
    ProfileIterator begin(const String& spec) override;
    ProfileIterator end() override;
    void put(const String& spec, const String& value, bool create) override;
    void putSubtree(const String& spec) override;
    void erase(const String& spec, bool recursive) override;
    void flush(bool) override {}

    NodePtr find(const String& spec) const { return tree_.find(Korvath::Util::PropKey(spec)); }

private:
    friend class Korvath::Util::SelfReferencingClass<MemoryProfile, IProfileWriter>;
    MemoryProfile() = default;

    Tree tree_;
};

}  // namespace Korvath::Profile
