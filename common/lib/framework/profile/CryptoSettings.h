#pragma once
// Typed reads of the cryptography framework's settings through a profile reader that may be empty. With a
// reader they are the Conv getters; without one every read but the unsigned one gives its default.
#include <cstdint>
#include <vector>

#include "common/lib/framework/profile/ProfileInterfaces.h"
#include "common/lib/framework/util/ByteBuffer.h"

namespace Korvath::Crypto {

using Korvath::Profile::IProfileReader;
using Korvath::Util::ByteBuffer;
using Korvath::Util::SmartPtr;
using Korvath::Util::String;

void getSetting(SmartPtr<IProfileReader> reader, const String& key, String& out, bool trim, const String& defaultValue);
void getSetting(SmartPtr<IProfileReader> reader, const String& key, int32_t& out, int32_t defaultValue);
void getSetting(SmartPtr<IProfileReader> reader, const String& key, bool& out, bool defaultValue);
void getSetting(SmartPtr<IProfileReader> reader, const String& key, ByteBuffer& out, const ByteBuffer& defaultValue);
// Without a reader the list is left as it is.
void getSetting(SmartPtr<IProfileReader> reader, const String& keyFormat, std::vector<String>& out, int32_t first,
                const String& countKey, bool trim);
// Required: a missing key or malformed value raises the profile error; no reader raises
// NullPointerDereferenceException.
void getSetting(SmartPtr<IProfileReader> reader, const String& key, uint32_t& out);

}  // namespace Korvath::Crypto
