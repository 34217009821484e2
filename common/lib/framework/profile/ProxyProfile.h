#pragma once
// The layered profile: reads go to the first reader that holds the key, writes to the one writer, and the
// policy readers decide whether a key may be edited.
#include <vector>

#include "common/lib/framework/profile/ProfileInterfaces.h"
#include "common/lib/framework/util/SelfReferencingClass.h"

namespace Korvath::Profile {

class ProxyProfile : public Korvath::Util::SelfReferencingClass<ProxyProfile, IProxyProfile> {
public:
    static SmartPtr<IProxyProfile> create(bool flag);

    String get(const String& spec) override;
    ProfileSequence getSubtree(const String& spec) override;
    bool exists(const String& spec) override;
    // The entries of the first reader that holds the subtree only; later readers are not merged in.
    ProfileIterator begin(const String& spec) override;
    ProfileIterator end() override;

    void put(const String& spec, const String& value, bool create) override;
    void putSubtree(const String& spec) override;
    void erase(const String& spec, bool recursive) override;
    void flush(bool force) override;

    bool IsEditable(const String& spec) override;

    void setWriter(SmartPtr<IProfileWriter> writer) override { writer_ = writer; }
    SmartPtr<IProfileWriter> getWriter() override { return writer_; }
    int addReader(SmartPtr<IProfileReader> reader) override;
    int addPolicyReader(SmartPtr<IProfileReader> reader) override;
    SmartPtr<IProfileReader> getReader(unsigned index) override;
    void clearReaders() override { readers_.clear(); }
    void setFlag(bool flag) override { flag_ = flag; }

    bool flag() const { return flag_; }

private:
    friend class Korvath::Util::SelfReferencingClass<ProxyProfile, IProxyProfile>;
    explicit ProxyProfile(bool flag) : flag_(flag) {}

    std::vector<SmartPtr<IProfileReader>> readers_;
    std::vector<SmartPtr<IProfileReader>> policyReaders_;
    SmartPtr<IProfileWriter> writer_;
    bool flag_;
};

}  // namespace Korvath::Profile
