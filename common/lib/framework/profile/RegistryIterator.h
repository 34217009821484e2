#pragma once
// Walks one registry key: its subkeys first, then its values, each in registry enumeration order.
#include "common/lib/framework/profile/RegistryKey.h"
#include "common/lib/framework/profile/RegistryProfile.h"

namespace Korvath::Profile {

class RegistryIterator final : public ProfileIteratorImpl {
public:
    // The end position.
    explicit RegistryIterator(SmartPtr<RegistryProfile> profile);
    // Over base + spec; item keys begin with `prefix`. A missing key raises BadSpecException, a denied one
    // BadPermissionsException.
    RegistryIterator(SmartPtr<RegistryProfile> profile, const Korvath::Util::PropKey& fullSpec, const String& prefix);
    RegistryIterator(const RegistryIterator& other);

    ProfileIteratorImpl* clone() const override { return new RegistryIterator(*this); }
    bool equals(const ProfileIteratorImpl& other) const override;
    ProfileItem& current() override;
    void increment() override;

private:
    void open(const char16_t* function);
    void loadSubkey();
    void loadValue();

    SmartPtr<RegistryProfile> profile_;
    int32_t index_ = -1;
    bool inSubkeys_ = true;
    Registry::KeyHandle key_;
    Registry::Location where_;
    String fullSpec_;
    String prefix_;
    platform::REGSAM access_ = 0;
    platform::DWORD subkeys_ = 0, maxSubkeyName_ = 0, values_ = 0, maxValueData_ = 0, maxValueName_ = 0;
    ProfileItem current_;
    bool loaded_ = false;
};

}  // namespace Korvath::Profile
