#pragma once
// Rules that turn the older desktop product's settings into settings of the new tree: each rule names one
// new setting and computes its value from the legacy reader.
#include <vector>

#include "common/lib/framework/profile/ProfileInterfaces.h"

namespace Korvath::Profile {

class ISettingConverter {
public:
    virtual String getName() const { return name_; }
    // May raise ProfileException (missing or unusable legacy input); callers skip the rule then.
    virtual String getValue(SmartPtr<IProfileReader> legacy) const = 0;
    virtual ~ISettingConverter() = default;

protected:
    explicit ISettingConverter(const String& name) : name_(name) {}

private:
    String name_;
};

using ConverterPtr = SmartPtr<ISettingConverter>;
using ConverterList = std::vector<ConverterPtr>;

// A fixed value.
class NewConverter : public ISettingConverter {
public:
    NewConverter(const String& name, const String& value) : ISettingConverter(name), value_(value) {}
    String getValue(SmartPtr<IProfileReader> legacy) const override;

private:
    String value_;
};

// The legacy value unchanged.
class DirectConverter : public ISettingConverter {
public:
    DirectConverter(const String& legacyKey, const String& name);
    String getValue(SmartPtr<IProfileReader> legacy) const override;

private:
    String legacyKey_;
};

// The trimmed legacy value looked up in one "|"-separated list and replaced by the entry at the same
// position of the other.
class ValueConverter : public ISettingConverter {
public:
    ValueConverter(const String& legacyKey, const String& legacyValues, const String& name, const String& newValues);
    String getValue(SmartPtr<IProfileReader> legacy) const override;

    static std::vector<String> split(const String& text);

private:
    String legacyKey_;
    std::vector<String> legacyValues_;
    std::vector<String> newValues_;
};

// "1" when the legacy number has a bit of the mask set, else "0".
class BitFieldConverter : public ISettingConverter {
public:
    BitFieldConverter(const String& legacyKey, uint32_t mask, const String& name);
    String getValue(SmartPtr<IProfileReader> legacy) const override;

private:
    String legacyKey_;
    uint32_t mask_;
};

using ConverterRule = String (*)(SmartPtr<IProfileReader> legacy);

class SpecialConverter : public ISettingConverter {
public:
    SpecialConverter(ConverterRule rule, const String& name);
    String getValue(SmartPtr<IProfileReader> legacy) const override { return rule_(legacy); }

private:
    ConverterRule rule_;
};

String defaultSignMethodRule(SmartPtr<IProfileReader> legacy);
String reasonModeRule(SmartPtr<IProfileReader> legacy);
// The time-out followed by "ms", for settings read as durations.
String providerTimeoutRule(SmartPtr<IProfileReader> legacy);
// The time-out as a plain number, for settings read as integers.
String providerTimeoutNumberRule(SmartPtr<IProfileReader> legacy);

// The fixed rule list, built on first use; the list is never changed afterwards.
const ConverterList& getConverters();
void resetConvertersForTesting();

}  // namespace Korvath::Profile
