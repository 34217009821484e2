/*
 * Computes the value of one new setting per converter: a constant, a copy, a list lookup, a bit
 * test or the result of a rule function. Constructors only store keys and lists and log the
 * mapping; the legacy reader is first used in getValue, so converters can be built before any
 * reader exists and reused with several. The converters supply no default: when a read or lookup
 * fails, an exception leaves getValue.
 */
#include "common/lib/framework/profile/Converter.h"

#include "common/lib/framework/profile/Conv.h"
#include "common/lib/framework/profile/ProfileExceptions.h"
#include "common/lib/framework/profile/SourceFiles.h"
#include "common/lib/framework/util/Logger.h"

namespace Korvath::Profile {

namespace {

Korvath::Util::Logger logger() { return Korvath::Util::getLogger(String(u"root/fw/profile/legacy")); }

// Passwords never reach the log.
bool isSecret(const String& name) { return name == String(u"Signing/Security/Password"); }

}  // namespace

String NewConverter::getValue(SmartPtr<IProfileReader>) const { return value_; }

DirectConverter::DirectConverter(const String& legacyKey, const String& name)
    : ISettingConverter(name), legacyKey_(legacyKey) {
    logger().info("DirectConverter: %ls -> %ls", legacyKey_.c_str(), name.c_str());
}

String DirectConverter::getValue(SmartPtr<IProfileReader> legacy) const {
    try {
        const String value = legacy.checked_get()->get(legacyKey_);
        // The check uses the new name, not the legacy key: Security/OptPassword is masked because
        // its rule targets Signing/Security/Password. Only the log text is masked; the real value
        // is returned.
        const String shown = isSecret(getName()) ? String(u"********") : value;
        logger().debug("DirectConverter: Got %ls from key %ls -> %ls", shown.c_str(), legacyKey_.c_str(),
                       getName().c_str());
        return value;
    } catch (const ProfileException& e) {
        logger().debug("DirectConverter: tried to get from %ls, got error: \"%hs\"", legacyKey_.c_str(), e.what());
        throw;
    }
}

// Empty fields are kept so that positions still line up between two lists: "a||b" gives "a", ""
// and "b". Even an empty text gives one entry.
std::vector<String> ValueConverter::split(const String& text) {
    std::vector<String> out;
    int start = 0;
    for (;;) {
        const int bar = text.find(u'|', start);
        if (bar == Korvath::Util::npos) {
            out.push_back(text.substring(start));
            return out;
        }
        out.push_back(text.substring(start, bar - start));
        start = bar + 1;
    }
}

ValueConverter::ValueConverter(const String& legacyKey, const String& legacyValues, const String& name,
                               const String& newValues)
    : ISettingConverter(name), legacyKey_(legacyKey), legacyValues_(split(legacyValues)), newValues_(split(newValues)) {
    logger().info("ValueConverter: %ls (%ls) -> %ls (%ls)", legacyKey.c_str(), legacyValues.c_str(), name.c_str(),
                  newValues.c_str());
}

String ValueConverter::getValue(SmartPtr<IProfileReader> legacy) const {
    String value;
    Conv::get(legacy, legacyKey_, value, true);
    logger().debug("ValueConverter: looking for \"%ls\" conversion", value.c_str());
    // Stopping at the shorter list keeps the index valid in both. With Input/Port "3", "1|2|3|4"
    // matches at index 2, which gives "COM3". The first match wins.
    for (size_t i = 0; i < legacyValues_.size() && i < newValues_.size(); ++i) {
        if (legacyValues_[i] == value) {
            logger().debug("ValueConverter: found, becomes \"%ls\"", newValues_[i].c_str());
            return newValues_[i];
        }
    }
    logger().debug("ValueConverter: not found");
    throw BadSpecException(legacyKey_, u"ValueConverter::getValue()", __LINE__, kConverterFile);
}

BitFieldConverter::BitFieldConverter(const String& legacyKey, uint32_t mask, const String& name)
    : ISettingConverter(name), legacyKey_(legacyKey), mask_(mask) {
    logger().info("BitFieldConverter: %ls (0x%08x) -> %ls", legacyKey.c_str(), mask, name.c_str());
}

String BitFieldConverter::getValue(SmartPtr<IProfileReader> legacy) const {
    long number = 0;
    Conv::get(*legacy.checked_get(), legacyKey_, number);
    // The conversion is modulo 2^32, so a stored -1 has all 32 bits set. A stored 72 is 0x48: mask
    // 0x8 gives "1", mask 0x10 gives "0".
    const uint32_t bits = static_cast<uint32_t>(number);
    logger().debug("BitFieldConverter: got 0x%08x from %ls", bits, legacyKey_.c_str());
    return String((bits & mask_) != 0 ? u"1" : u"0");
}

SpecialConverter::SpecialConverter(ConverterRule rule, const String& name) : ISettingConverter(name), rule_(rule) {
    logger().debug(u"SpecialConverter: for %ls", name.c_str());
}

}  // namespace Korvath::Profile
