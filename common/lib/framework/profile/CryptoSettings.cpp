/*
 * Puts a null check in front of the Conv getters, so that cryptography code can read settings
 * whether or not it was given a reader. The type of the output argument picks the overload.
 * Parsing and error handling are left to Conv, so both layers treat a stored value alike.
 */
#include "common/lib/framework/profile/CryptoSettings.h"

#include "common/lib/framework/profile/Conv.h"

namespace Korvath::Crypto {

namespace Conv = Korvath::Profile::Conv;

void getSetting(SmartPtr<IProfileReader> reader, const String& key, String& out, bool trim, const String& defaultValue) {
    if (reader.is_null()) out = defaultValue;
    else Conv::get(*reader, key, out, trim, defaultValue);
}

void getSetting(SmartPtr<IProfileReader> reader, const String& key, int32_t& out, int32_t defaultValue) {
    if (reader.is_null()) out = defaultValue;
    else Conv::get(*reader, key, out, defaultValue);
}

void getSetting(SmartPtr<IProfileReader> reader, const String& key, bool& out, bool defaultValue) {
    if (reader.is_null()) out = defaultValue;
    else Conv::get(*reader, key, out, defaultValue);
}

void getSetting(SmartPtr<IProfileReader> reader, const String& key, ByteBuffer& out, const ByteBuffer& defaultValue) {
    if (reader.is_null()) out = defaultValue;
    else Conv::get(*reader, key, out, defaultValue);
}

void getSetting(SmartPtr<IProfileReader> reader, const String& keyFormat, std::vector<String>& out, int32_t first,
                const String& countKey, bool trim) {
    if (!reader.is_null()) Conv::get(*reader, keyFormat, out, first, countKey, trim);
}

void getSetting(SmartPtr<IProfileReader> reader, const String& key, uint32_t& out) {
    // Conv takes an unsigned long reference, which cannot bind to a uint32_t, hence the temporary.
    // If the read raises, out keeps its old value. A stored -1 arrives as 4294967295.
    unsigned long value = 0;
    Conv::get(*reader.checked_get(), key, value);
    out = static_cast<uint32_t>(value);
}

}  // namespace Korvath::Crypto
