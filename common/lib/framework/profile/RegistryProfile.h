#pragma once
// A registry subtree as a profile: subtrees are keys, values are registry values ("@value" is a key's
// default value). Specs begin with the hive ("HKLM/", "HKCU/", "HKCR/"; none means HKEY_CURRENT_USER).
// Nothing stays open between operations; writes take effect at once and are stored as REG_SZ.
#include "common/lib/framework/profile/ProfileInterfaces.h"
#include "common/lib/framework/util/PropKey.h"
#include "common/lib/framework/util/SelfReferencingClass.h"
#include "platform/registry/Registry.h"

namespace Korvath::Profile {

class RegistryProfile : public Korvath::Util::SelfReferencingClass<RegistryProfile, IProfileWriter> {
public:
    // Read-only; the base key must exist.
    static SmartPtr<IProfileWriter> create(const String& spec);
    // Read and write; allowCreate makes the missing keys of the base path.
    static SmartPtr<IProfileWriter> createWritable(const String& spec, bool allowCreate);

    String get(const String& spec) override;
    ProfileSequence getSubtree(const String& spec) override;
    bool exists(const String& spec) override;
    ProfileIterator begin(const String& spec) override;
    ProfileIterator end() override;
    void put(const String& spec, const String& value, bool create) override;
    void putSubtree(const String& spec) override;
    void erase(const String& spec, bool recursive) override;
    void flush(bool) override {}

    platform::REGSAM access() const { return access_; }
    const Korvath::Util::PropKey& base() const { return base_; }

private:
    friend class Korvath::Util::SelfReferencingClass<RegistryProfile, IProfileWriter>;
    RegistryProfile(const String& spec, platform::REGSAM access);

    Korvath::Util::PropKey full(const String& spec) const;

    platform::REGSAM access_;
    Korvath::Util::PropKey base_;
};

}  // namespace Korvath::Profile
